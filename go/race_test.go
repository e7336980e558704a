//go:build race

package vantelric_test

// raceEnabled tells whether the race detector is on, which makes lookups
// many times slower: the tests then look up fewer texts from many goroutines.
const raceEnabled = true
