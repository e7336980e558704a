// Vantelric for Go: a cgo layer over the C interface libvantelric_c, found
// through pkg-config. The path is not fetched from anywhere (.invalid never
// resolves): a module that uses it adds a replace to a local copy of this
// folder (see the README).
module vantelric.invalid/vantelric

go 1.19
