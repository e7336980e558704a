// Package vantelric tells the province-level region, the city and the
// carrier of an IP address in mainland China, Hong Kong, Macao or Taiwan.
//
// It is a thin layer over Vantelric's C interface, libvantelric_c, which
// carries the answer for every address built in; cgo finds the library
// through pkg-config (pkg-config vantelric_c). The names come in UTF-8.
//
// An address is read strictly, as the C interface reads it: an IPv4 address
// as four decimal numbers 0-255 joined by dots, without leading zeros
// ("58.67.160.1"), or an IPv6 address in any form of RFC 4291
// ("::ffff:58.67.160.1", "2002:3a43:a001::1", "240e::1"), spaces and TABs
// around it ignored. Any other text is not an address, and a lookup returns
// an error that wraps ErrNotAnAddress. An IPv6 address that carries an IPv4
// address (IPv4-mapped, NAT64, 6to4, Teredo) is answered as that address.
//
// An address that no range holds gets the region Overseas and an empty city
// and carrier. An IPv6 address for which the library has no data (any that
// carries no IPv4 address, unless the library was built with IPv6 ranges)
// gets a Location whose names are all empty: a valid address with an unknown
// answer, not an error.
//
// Every function may be called from any number of goroutines at once.
package vantelric

/*
#cgo pkg-config: vantelric_c
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <vantelric_c.h>

// A lookup's status and its answer, returned by value so that a lookup
// allocates nothing on either side.
typedef struct {
	int status;
	vantelric_answer answer;
} vantelric_go_result;

// Looks up a Go string in place, without copying it.
static vantelric_go_result vantelric_go_lookup(_GoString_ text, int options) {
	vantelric_go_result result;
	memset(&result, 0, sizeof result);
	result.status = vantelric_lookup(_GoStringPtr(text), _GoStringLen(text),
	                                 VANTELRIC_UTF8 | options, &result.answer);
	return result;
}

// The number of texts LookupMany hands to the C interface in one call.
#define VANTELRIC_GO_CHUNK 8192

// LookupMany's scratch memory for one chunk, in C memory, so that cgo's
// checks of the pointers handed to C have nothing to walk: the texts copied
// end to end (at most one byte more than the longest address text of each),
// their lengths, the pointers to them and their answers.
typedef struct {
	size_t lengths[VANTELRIC_GO_CHUNK];
	const char* texts[VANTELRIC_GO_CHUNK];
	vantelric_answer answers[VANTELRIC_GO_CHUNK];
	char bytes[VANTELRIC_GO_CHUNK * (VANTELRIC_LONGEST_ADDRESS_TEXT + 1)];
} vantelric_go_batch;

// Looks up the first `count` texts of a batch in one batch call.
static int vantelric_go_lookup_many(vantelric_go_batch* batch, size_t count) {
	const char* text = batch->bytes;
	for (size_t i = 0; i < count; ++i) {
		batch->texts[i] = text;
		text += batch->lengths[i];
	}
	return vantelric_lookup_many(batch->texts, batch->lengths, count, VANTELRIC_UTF8, batch->answers);
}
*/
import "C"

import (
	"errors"
	"fmt"
	"net/netip"
	"runtime"
	"sync"
	"sync/atomic"
	"unsafe"
)

// Overseas is the region of an address that no range holds.
const Overseas = "海外"

// ErrNotAnAddress is the error, wrapped with the text, of a lookup of a text
// that is not an address; test for it with errors.Is.
var ErrNotAnAddress = errors.New("not an address")

// Location is the answer for an address.
type Location struct {
	Region  string // the province-level region, Overseas when no range holds the address
	City    string // the city, "" when no city range holds the address (or its range names none)
	Carrier string // the carrier (电信, 联通, 移动 ...), "" when no carrier range holds the address
}

// Range is the answer for an address with the widest run of addresses around
// it that get the same answer: the address before First and the one after
// Last answer differently (or do not exist). First and Last are IPv4
// addresses for an IPv4 text and IPv6 addresses for an IPv6 text, an
// IPv6 text that carries an IPv4 address included.
type Range struct {
	Location
	First, Last netip.Addr
}

// Lookup returns the Location of the address in text. A text that is not an
// address gets an error that wraps ErrNotAnAddress and names the text.
func Lookup(text string) (Location, error) {
	result := C.vantelric_go_lookup(clipped(text), 0)
	if err := check(&result, text); err != nil {
		return Location{}, err
	}
	return *locationOf(&result.answer), nil
}

// LookupRange returns the Location of the address in text with the range of
// addresses that share it. A text that is not an address gets an error as
// from Lookup.
func LookupRange(text string) (Range, error) {
	result := C.vantelric_go_lookup(clipped(text), C.VANTELRIC_RANGE)
	if err := check(&result, text); err != nil {
		return Range{}, err
	}
	first, last := rangeOf(&result.answer)
	return Range{Location: *locationOf(&result.answer), First: first, Last: last}, nil
}

// clipped returns the part of a text that the C interface is given: all of
// it, or, of a text longer than any address, one byte more than the longest
// address text, which is enough for the C interface to refuse it; so that
// no more of a text of any size is read or copied.
func clipped(text string) string {
	if len(text) > C.VANTELRIC_LONGEST_ADDRESS_TEXT {
		return text[:C.VANTELRIC_LONGEST_ADDRESS_TEXT+1]
	}
	return text
}

// chunkSize is the number of texts LookupMany hands to the C interface in
// one call: its scratch memory stays the same for any number of texts.
const chunkSize = C.VANTELRIC_GO_CHUNK

// LookupMany looks up every text, in a batch call of the C interface per
// chunk of texts, faster than Lookup for each. It returns one result per
// text, in order: a pointer to its Location, or nil for a text that is not
// an address. Equal answers are one Location, shared with every other call
// and goroutine: read it, copy it, but do not change it. The error is not
// nil only if the C interface refused a call, which it does for no text.
func LookupMany(texts []string) ([]*Location, error) {
	results := make([]*Location, len(texts))
	if len(texts) == 0 {
		return results, nil
	}
	batch := batches.Get().(*batch)
	defer batches.Put(batch)
	for start := 0; start < len(texts); start += chunkSize {
		end := start + chunkSize
		if end > len(texts) {
			end = len(texts)
		}
		answers, _, err := batch.lookup(texts[start:end])
		if err != nil {
			return nil, err
		}
		for i := range answers {
			if answers[i].region_result == C.VANTELRIC_NOT_AN_ADDRESS {
				continue
			}
			results[start+i] = locationOf(&answers[i])
		}
	}
	return results, nil
}

// check returns the error of a lookup's result, or nil when it answered
// an address.
func check(result *C.vantelric_go_result, text string) error {
	if result.status == C.VANTELRIC_INVALID_ARGUMENT {
		return fmt.Errorf("vantelric: the C interface refused the lookup of %s", quoted(text))
	}
	if result.answer.region_result == C.VANTELRIC_NOT_AN_ADDRESS {
		return fmt.Errorf("vantelric: %w: %s", ErrNotAnAddress, quoted(text))
	}
	return nil
}

// quotedLength is the number of characters of a text that an error names;
// a longer text is cut there and followed by an ellipsis.
const quotedLength = 100

// quoted returns the text as Go quotes it, cut to quotedLength characters
// (bytes that are not UTF-8 count one each), so that a huge text does not
// make a huge message.
func quoted(text string) string {
	characters := 0
	for at := range text {
		if characters == quotedLength {
			return fmt.Sprintf("%q…", text[:at])
		}
		characters++
	}
	return fmt.Sprintf("%q", text)
}

// locations holds one Location per answer id (the C interface's ids are
// below 65,536 and stay the same while the library is loaded, which it is
// for the life of the process), so that a lookup converts no names and
// equal answers are one Location.
var locations [1 << 16]atomic.Pointer[Location]

// locationOf returns the Location of an answer of the C interface, shared by
// every answer with its id. Every field of the answer that a Location
// carries is converted here.
func locationOf(answer *C.vantelric_answer) *Location {
	id := uint(answer.id)
	if id < uint(len(locations)) {
		if known := locations[id].Load(); known != nil {
			return known
		}
	}
	location := &Location{
		Region:  C.GoString(answer.region),
		City:    C.GoString(answer.city),
		Carrier: C.GoString(answer.carrier),
	}
	if id < uint(len(locations)) {
		// Of goroutines that convert the same new answer at once, the
		// first to store it wins, so that there is one Location per id.
		if !locations[id].CompareAndSwap(nil, location) {
			return locations[id].Load()
		}
	}
	return location
}

// rangeOf converts the range of an answer looked up with VANTELRIC_RANGE.
func rangeOf(answer *C.vantelric_answer) (first, last netip.Addr) {
	if answer.range_version == 4 {
		var a, b [4]byte
		for i := range a {
			a[i], b[i] = byte(answer.first[i]), byte(answer.last[i])
		}
		return netip.AddrFrom4(a), netip.AddrFrom4(b)
	}
	var a, b [16]byte
	for i := range a {
		a[i], b[i] = byte(answer.first[i]), byte(answer.last[i])
	}
	return netip.AddrFrom16(a), netip.AddrFrom16(b)
}

// batch is LookupMany's scratch memory for a chunk of texts, in C memory
// that is freed when the batch is collected.
type batch struct {
	c     *C.vantelric_go_batch
	bytes []byte // c.bytes
}

var batches = sync.Pool{New: func() any {
	c := (*C.vantelric_go_batch)(C.malloc(C.sizeof_vantelric_go_batch)) // never nil
	b := &batch{c: c, bytes: unsafe.Slice((*byte)(unsafe.Pointer(&c.bytes[0])), len(c.bytes))}
	runtime.SetFinalizer(b, func(b *batch) { C.free(unsafe.Pointer(b.c)) })
	return b
}}

// lookup answers up to chunkSize texts in one call of the C interface. It
// returns the answers, valid until the next use of the batch, and the
// number of bytes of the texts it copied.
func (b *batch) lookup(texts []string) ([]C.vantelric_answer, int, error) {
	copied := 0
	for i, text := range texts {
		text = clipped(text)
		copied += copy(b.bytes[copied:], text)
		b.c.lengths[i] = C.size_t(len(text))
	}
	status := C.vantelric_go_lookup_many(b.c, C.size_t(len(texts)))
	if status != C.VANTELRIC_FOUND {
		return nil, copied, fmt.Errorf("vantelric: the C interface refused a batch of %d texts (status %d)",
			len(texts), int(status))
	}
	return b.c.answers[:len(texts)], copied, nil
}
