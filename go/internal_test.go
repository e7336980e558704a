package vantelric

import (
	"strings"
	"testing"
)

// TestTextsAreClipped: of a text of any length, the C interface is given,
// and LookupMany copies, at most one byte more than the longest address
// text, which is enough for the C interface to refuse it.
func TestTextsAreClipped(t *testing.T) {
	for _, length := range []int{0, 15, 255, 256, 257, 258, 1 << 20} {
		text := strings.Repeat("1", length)
		want := length
		if want > 257 {
			want = 257
		}
		if got := clipped(text); got != text[:want] {
			t.Errorf("clipped(%d bytes) has %d bytes; want %d", length, len(got), want)
		}
	}
	texts := []string{strings.Repeat(" ", 1<<20), "58.67.160.1", strings.Repeat("1", 300)}
	b := batches.Get().(*batch)
	defer batches.Put(b)
	_, copied, err := b.lookup(texts)
	if err != nil {
		t.Fatal(err)
	}
	if want := 257 + len("58.67.160.1") + 257; copied != want {
		t.Errorf("LookupMany copied %d bytes of the texts; want %d", copied, want)
	}
}
