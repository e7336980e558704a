//go:build !race

package vantelric_test

const raceEnabled = false
