package vantelric_test

import (
	"errors"
	"fmt"
	"net/netip"
	"runtime"
	"strings"
	"sync"
	"testing"

	"vantelric.invalid/vantelric"
)

// agrees tells whether a lookup's result is the command's answer.
func agrees(location vantelric.Location, err error, want commandAnswer) error {
	switch want.Error {
	case "not an address":
		if !errors.Is(err, vantelric.ErrNotAnAddress) {
			return fmt.Errorf("got %+v, %v; want ErrNotAnAddress", location, err)
		}
	case "no data":
		if err != nil || location != (vantelric.Location{}) {
			return fmt.Errorf("got %+v, %v; want the empty Location of no data", location, err)
		}
	case "":
		if err != nil || location.Region != want.Region || location.City != want.City {
			return fmt.Errorf("got %+v, %v; want %s %s", location, err, want.Region, want.City)
		}
	default:
		return fmt.Errorf("the command answered %q", want.Error)
	}
	return nil
}

func TestLookupAgreesWithTheCommand(t *testing.T) {
	texts, want := corpus(t)
	kinds := map[string]int{}
	for i, text := range texts {
		location, err := vantelric.Lookup(text)
		if problem := agrees(location, err, want[i]); problem != nil {
			t.Errorf("Lookup(%q): %v", text, problem)
		}
		switch {
		case want[i].Error != "":
			kinds[want[i].Error]++
		case location.Region == vantelric.Overseas:
			kinds["miss"]++
		case location.City == "":
			kinds["region without a city"]++
		default:
			kinds["city"]++
		}
	}
	// Every kind of answer was compared, many times.
	for _, kind := range []string{"not an address", "no data", "miss", "region without a city", "city"} {
		if kinds[kind] < 5 {
			t.Errorf("only %d answers of the kind %q among %d texts", kinds[kind], kind, len(texts))
		}
	}
	t.Logf("%d texts: %v", len(texts), kinds)
}

func TestLookupManyAgreesWithTheCommand(t *testing.T) {
	texts, want := corpus(t)
	results, err := vantelric.LookupMany(texts)
	if err != nil {
		t.Fatal(err)
	}
	if len(results) != len(texts) {
		t.Fatalf("%d results for %d texts", len(results), len(texts))
	}
	for i, text := range texts {
		var location vantelric.Location
		err := vantelric.ErrNotAnAddress
		if results[i] != nil {
			location, err = *results[i], nil
		}
		if problem := agrees(location, err, want[i]); problem != nil {
			t.Errorf("LookupMany: text %d, %q: %v", i, text, problem)
		}
	}
}

func TestAgreesWithTheReading(t *testing.T) {
	texts, _ := corpus(t)
	want := referenceAnswers(t, texts)
	ranges := 0
	for i, text := range texts {
		location, err := vantelric.Lookup(text)
		if want[i].RegionResult == "5" {
			if !errors.Is(err, vantelric.ErrNotAnAddress) {
				t.Errorf("Lookup(%q) = %+v, %v; want ErrNotAnAddress", text, location, err)
			}
			continue
		}
		wanted := vantelric.Location{Region: want[i].Region, City: want[i].City, Carrier: want[i].Carrier}
		if err != nil || location != wanted {
			t.Errorf("Lookup(%q) = %+v, %v; want %+v", text, location, err, wanted)
		}
		if want[i].First == "-" {
			continue
		}
		ranges++
		got, err := vantelric.LookupRange(text)
		if err != nil || got.First.String() != want[i].First || got.Last.String() != want[i].Last {
			t.Errorf("LookupRange(%q) = %v, %v, %v; want %s, %s", text, got.First, got.Last, err,
				want[i].First, want[i].Last)
		}
	}
	if ranges < 100000 {
		t.Errorf("only %d IPv4 ranges compared", ranges)
	}
}

// TestRanges checks the range of every address of the corpus, IPv6 forms
// too: it holds the address, every address in it has the same answer (its
// ends are looked up) and the addresses just outside answer differently.
func TestRanges(t *testing.T) {
	texts, _ := corpus(t)
	for _, text := range texts {
		location, err := vantelric.Lookup(text)
		got, rangeErr := vantelric.LookupRange(text)
		if err != nil {
			if !errors.Is(rangeErr, vantelric.ErrNotAnAddress) {
				t.Errorf("LookupRange(%q) = %+v, %v; want the error %v", text, got, rangeErr, err)
			}
			continue
		}
		if rangeErr != nil || got.Location != location {
			t.Errorf("LookupRange(%q) = %+v, %v; want %+v", text, got, rangeErr, location)
			continue
		}
		address := netip.MustParseAddr(strings.Trim(text, " \t"))
		if got.First.Is4() != address.Is4() || got.Last.Is4() != address.Is4() {
			t.Errorf("LookupRange(%q) = %v-%v: another family than the text's", text, got.First, got.Last)
		}
		if got.First.Compare(address) > 0 || got.Last.Compare(address) < 0 {
			t.Errorf("LookupRange(%q) = %v-%v: the address is outside it", text, got.First, got.Last)
		}
		for _, inside := range []netip.Addr{got.First, got.Last} {
			if answer, err := vantelric.Lookup(inside.String()); err != nil || answer != location {
				t.Errorf("LookupRange(%q) = %v-%v, but %v answers %+v, %v", text, got.First, got.Last,
					inside, answer, err)
			}
		}
		for _, outside := range []netip.Addr{got.First.Prev(), got.Last.Next()} {
			if !outside.IsValid() {
				continue
			}
			if answer, err := vantelric.Lookup(outside.String()); err == nil && answer == location {
				t.Errorf("LookupRange(%q) = %v-%v, but %v outside it answers the same, %+v", text,
					got.First, got.Last, outside, answer)
			}
		}
	}
}

func TestNotAnAddress(t *testing.T) {
	for _, text := range refused {
		location, err := vantelric.Lookup(text)
		if !errors.Is(err, vantelric.ErrNotAnAddress) || location != (vantelric.Location{}) {
			t.Errorf("Lookup(%q) = %+v, %v; want ErrNotAnAddress", text, location, err)
			continue
		}
		if len(text) <= 100 && err.Error() != fmt.Sprintf("vantelric: not an address: %q", text) {
			t.Errorf("Lookup(%q): the error %q does not name the text", text, err)
		}
		if _, err := vantelric.LookupRange(text); !errors.Is(err, vantelric.ErrNotAnAddress) {
			t.Errorf("LookupRange(%q): %v; want ErrNotAnAddress", text, err)
		}
		if results, err := vantelric.LookupMany([]string{text}); err != nil || len(results) != 1 ||
			results[0] != nil {
			t.Errorf("LookupMany([%q]) = %v, %v; want [nil]", text, results, err)
		}
	}
	// The sentinel is one comparable value; other errors are not it.
	_, err := vantelric.Lookup("-")
	if errors.Unwrap(err) != vantelric.ErrNotAnAddress {
		t.Errorf("%v does not wrap ErrNotAnAddress itself", err)
	}
	if errors.Is(errors.New("not an address"), vantelric.ErrNotAnAddress) {
		t.Error("another error with the same text is ErrNotAnAddress")
	}
}

// TestErrorNamesLongTextsShortened: the message names at most 100
// characters of a text, then an ellipsis.
func TestErrorNamesLongTextsShortened(t *testing.T) {
	for _, test := range []struct{ text, named string }{
		{strings.Repeat("a", 100), strings.Repeat("a", 100)},
		{strings.Repeat("a", 101), strings.Repeat("a", 100) + "…"},
		{strings.Repeat("海", 150), strings.Repeat("海", 100) + "…"},
		{strings.Repeat("\xff", 1<<20), strings.Repeat(`\xff`, 100) + "…"},
		{strings.Repeat("\n", 1<<20), strings.Repeat(`\n`, 100) + "…"},
	} {
		_, err := vantelric.Lookup(test.text)
		named := strings.Trim(strings.TrimPrefix(fmt.Sprint(err), "vantelric: not an address: "), `"`)
		named = strings.Replace(named, `"…`, "…", 1)
		if named != test.named {
			t.Errorf("Lookup of %d bytes: the error %q names %q; want %q", len(test.text), err, named,
				test.named)
		}
	}
}

// TestBadTexts: texts with NUL, CR or LF inside, or of 1 MB, are not
// addresses, one by one and among others in a batch, and their neighbours
// keep their answers.
func TestBadTexts(t *testing.T) {
	megabyte := strings.Repeat(" ", 1<<20)
	bad := []string{
		"58.67.160.1\r", "58.67.160.1\n", "58.67.160.1\r\n", "\r58.67.160.1", "\n", "\r", "\r\n",
		"58.67.160.1\n61.133.167.5", "58.67.160.1\r8.8.8.8", "58.67.160.1\x00", "58.67.\x00160.1",
		"\x00", "58.67.160.1" + megabyte, megabyte + "58.67.160.1", strings.Repeat("58.67.160.1\n", 1<<16),
		strings.Repeat("\x00", 1<<20), strings.Repeat("9", 1<<20),
	}
	good := []string{"58.67.160.1", "61.133.167.5", "8.8.8.8", "2002:3a43:a001::1"}
	var texts []string
	for _, text := range bad {
		if _, err := vantelric.Lookup(text); !errors.Is(err, vantelric.ErrNotAnAddress) {
			t.Errorf("Lookup of %d bytes %.20q: %v; want ErrNotAnAddress", len(text), text, err)
		}
		texts = append(texts, good[len(texts)%len(good)], text)
	}
	results, err := vantelric.LookupMany(texts)
	if err != nil {
		t.Fatal(err)
	}
	for i, text := range texts {
		if i%2 == 1 {
			if results[i] != nil {
				t.Errorf("LookupMany: text %d of %d bytes %.20q = %+v; want nil", i, len(text), text,
					*results[i])
			}
			continue
		}
		want, err := vantelric.Lookup(text)
		if err != nil || results[i] == nil || *results[i] != want {
			t.Errorf("LookupMany: text %d, %q = %v; want %+v (%v)", i, text, results[i], want, err)
		}
	}
}

// TestHugeTextsAreNotCopied: a lookup reads no more of a text than one
// byte past the longest address text, so a 1 MB text costs no more memory
// than a short one.
func TestHugeTextsAreNotCopied(t *testing.T) {
	huge := "58.67.160.1" + strings.Repeat(" ", 1<<20)
	texts := []string{huge, huge, huge, "58.67.160.1"}
	vantelric.Lookup(huge)
	vantelric.LookupMany(texts)
	var before, after runtime.MemStats
	runtime.ReadMemStats(&before)
	const rounds = 50
	for i := 0; i < rounds; i++ {
		vantelric.Lookup(huge)
		vantelric.LookupRange(huge)
		vantelric.LookupMany(texts)
	}
	runtime.ReadMemStats(&after)
	if allocated := after.TotalAlloc - before.TotalAlloc; allocated > rounds*8<<10 {
		t.Errorf("%d rounds of lookups of a 1 MB text allocated %d bytes", rounds, allocated)
	}
}

// TestLookupManyChunks: texts beyond one chunk of the C interface's batch
// calls keep their order, and a text that is not an address at a chunk's
// edge keeps its place.
func TestLookupManyChunks(t *testing.T) {
	values := addressValues(t)
	var texts []string
	for i := 0; len(texts) < 3*8192+5; i++ {
		texts = append(texts, dotted(values[i%len(values)]))
	}
	for _, at := range []int{0, 8191, 8192, 8193, 2 * 8192, len(texts) - 1} {
		texts[at] = "-"
	}
	results, err := vantelric.LookupMany(texts)
	if err != nil || len(results) != len(texts) {
		t.Fatalf("LookupMany of %d texts: %d results, %v", len(texts), len(results), err)
	}
	for i, text := range texts {
		want, err := vantelric.Lookup(text)
		if (err != nil) != (results[i] == nil) || results[i] != nil && *results[i] != want {
			t.Fatalf("LookupMany: text %d, %q = %v; Lookup: %+v, %v", i, text, results[i], want, err)
		}
	}
	for _, empty := range [][]string{nil, {}} {
		if results, err := vantelric.LookupMany(empty); err != nil || len(results) != 0 {
			t.Errorf("LookupMany(%#v) = %v, %v", empty, results, err)
		}
	}
}

// TestEqualAnswersShareOneLocation: LookupMany gives equal answers as one
// Location, in one call and across calls and goroutines, and different
// answers as different ones.
func TestEqualAnswersShareOneLocation(t *testing.T) {
	// Three addresses of one range, and the same address again; two misses.
	texts := []string{"58.67.160.1", "58.67.160.200", "::ffff:58.66.192.0", "58.67.160.1",
		"8.8.8.8", "1.1.1.1", "61.133.167.5"}
	results, err := vantelric.LookupMany(texts)
	if err != nil {
		t.Fatal(err)
	}
	for i, text := range texts[1:4] {
		if results[i+1] != results[0] {
			t.Errorf("%s and %s: different Locations %p, %p", texts[0], text, results[0], results[i+1])
		}
	}
	if results[4] != results[5] || results[4].Region != vantelric.Overseas {
		t.Errorf("two misses: %p %+v, %p %+v", results[4], *results[4], results[5], *results[5])
	}
	if results[0] == results[4] || results[0] == results[6] || *results[0] == *results[6] {
		t.Errorf("different answers share a Location: %+v, %+v, %+v", *results[0], *results[4], *results[6])
	}
	shared := make(chan *vantelric.Location, 8)
	for g := 0; g < cap(shared); g++ {
		go func() {
			again, _ := vantelric.LookupMany([]string{"58.67.160.100"})
			shared <- again[0]
		}()
	}
	for g := 0; g < cap(shared); g++ {
		if again := <-shared; again != results[0] {
			t.Errorf("another call: %p, not %p", again, results[0])
		}
	}
}

// TestGoroutines: many goroutines look up at once, through every call, and
// each gets the command's answers.
func TestGoroutines(t *testing.T) {
	texts, want := corpus(t)
	if testing.Short() || raceEnabled {
		texts, want = texts[:len(texts)/8], want[:len(want)/8]
	}
	const goroutines = 16
	var wait sync.WaitGroup
	problems := make(chan error, goroutines)
	for g := 0; g < goroutines; g++ {
		wait.Add(1)
		go func(g int) {
			defer wait.Done()
			problems <- lookUpFrom(g*len(texts)/goroutines, g%3, texts, want)
		}(g)
	}
	wait.Wait()
	close(problems)
	for problem := range problems {
		if problem != nil {
			t.Error(problem)
		}
	}
}

// lookUpFrom looks up every text, starting at `start`, with Lookup (way 0),
// LookupRange (1) or LookupMany in batches of 1,000 (2), and returns the
// first answer that is not the command's.
func lookUpFrom(start, way int, texts []string, want []commandAnswer) error {
	for done := 0; done < len(texts); {
		at := (start + done) % len(texts)
		switch way {
		case 0, 1:
			location, err := vantelric.Lookup(texts[at])
			if way == 1 {
				var got vantelric.Range
				got, err = vantelric.LookupRange(texts[at])
				location = got.Location
			}
			if problem := agrees(location, err, want[at]); problem != nil {
				return fmt.Errorf("way %d: %q: %v", way, texts[at], problem)
			}
			done++
		case 2:
			end := at + 1000
			if end > len(texts) {
				end = len(texts)
			}
			results, err := vantelric.LookupMany(texts[at:end])
			if err != nil {
				return err
			}
			for i, result := range results {
				location, err := vantelric.Location{}, vantelric.ErrNotAnAddress
				if result != nil {
					location, err = *result, nil
				}
				if problem := agrees(location, err, want[at+i]); problem != nil {
					return fmt.Errorf("LookupMany: %q: %v", texts[at+i], problem)
				}
			}
			done += end - at
		}
	}
	return nil
}

// The benchmarks of `go test -bench .`; bench/go/ has the ones whose figures
// bench/README.md gives.

func benchmarkTexts(b *testing.B) []string {
	values := addressValues(b)
	texts := make([]string, 0, 1<<16)
	for i := 0; i < cap(texts); i++ {
		texts = append(texts, dotted(values[(i*7919)%len(values)]))
	}
	return texts
}

func BenchmarkLookup(b *testing.B) {
	texts := benchmarkTexts(b)
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		if _, err := vantelric.Lookup(texts[i%len(texts)]); err != nil {
			b.Fatal(err)
		}
	}
}

func BenchmarkLookupRange(b *testing.B) {
	texts := benchmarkTexts(b)
	b.ResetTimer()
	for i := 0; i < b.N; i++ {
		if _, err := vantelric.LookupRange(texts[i%len(texts)]); err != nil {
			b.Fatal(err)
		}
	}
}

// BenchmarkLookupMany gives the time per address.
func BenchmarkLookupMany(b *testing.B) {
	texts := benchmarkTexts(b)
	b.ResetTimer()
	for done := 0; done < b.N; done += len(texts) {
		count := len(texts)
		if b.N-done < count {
			count = b.N - done
		}
		if _, err := vantelric.LookupMany(texts[:count]); err != nil {
			b.Fatal(err)
		}
	}
}
