// The Go package's lookups beside the MMDB readers of Go, maxminddb-golang
// and geoip2-golang, reading Vantelric's MMDB export, on the same 1,000,000
// addresses. Run by bench/go_lookup.sh, which makes the module around this
// file; see bench/README.md.
package bench

import (
	"encoding/binary"
	"math/rand"
	"net"
	"net/netip"
	"os"
	"path/filepath"
	"sort"
	"strings"
	"sync"
	"testing"

	"github.com/oschwald/geoip2-golang"
	"github.com/oschwald/maxminddb-golang"
	"vantelric.invalid/vantelric"
)

// listSize and listSeed are those of bench/address_lists.h's china list.
const (
	listSize = 1_000_000
	listSeed = 20240502
)

// The address list and the readers, made once.
var (
	setUp   sync.Once
	list    []string
	reader  *maxminddb.Reader
	geoip   *geoip2.Reader
	problem error
)

// prepare makes the china list as bench/address_lists.h makes it, with Go's
// generator under the same seed: a row of data/city.txt (those whose start
// is not above their end, in signed order) picked uniformly, then an address
// uniformly inside it; and opens the MMDB file at VANTELRIC_MMDB with both
// readers.
func prepare(tb testing.TB) {
	setUp.Do(func() {
		var text []byte
		text, problem = os.ReadFile(filepath.Join(os.Getenv("VANTELRIC_REPOSITORY"), "data", "city.txt"))
		if problem != nil {
			return
		}
		type row struct{ start, end int32 }
		var rows []row
		for _, line := range strings.Split(string(text), "\r\n") {
			fields := strings.Split(line, "\t")
			if len(fields) != 5 {
				continue
			}
			start, end := netip.MustParseAddr(fields[0]).As4(), netip.MustParseAddr(fields[1]).As4()
			r := row{int32(binary.BigEndian.Uint32(start[:])), int32(binary.BigEndian.Uint32(end[:]))}
			if r.start <= r.end {
				rows = append(rows, r)
			}
		}
		sort.SliceStable(rows, func(i, j int) bool { return rows[i].start < rows[j].start })
		random := rand.New(rand.NewSource(listSeed))
		list = make([]string, listSize)
		for i := range list {
			r := rows[random.Intn(len(rows))]
			value := uint32(r.start) + uint32(random.Int63n(int64(uint32(r.end)-uint32(r.start))+1))
			var address [4]byte
			binary.BigEndian.PutUint32(address[:], value)
			list[i] = netip.AddrFrom4(address).String()
		}
		if reader, problem = maxminddb.Open(os.Getenv("VANTELRIC_MMDB")); problem != nil {
			return
		}
		geoip, problem = geoip2.Open(os.Getenv("VANTELRIC_MMDB"))
	})
	if problem != nil {
		tb.Fatal(problem)
	}
}

// record is what the MMDB readers decode: the two names the file has in
// the GeoIP2 City layout, and nothing else, which is the least they can do.
type record struct {
	City struct {
		Names struct {
			ZhCN string `maxminddb:"zh-CN"`
		} `maxminddb:"names"`
	} `maxminddb:"city"`
	Subdivisions []struct {
		Names struct {
			ZhCN string `maxminddb:"zh-CN"`
		} `maxminddb:"names"`
	} `maxminddb:"subdivisions"`
}

func lookupRecord(text string) (region, city string, err error) {
	var found record
	if err := reader.Lookup(net.ParseIP(text), &found); err != nil {
		return "", "", err
	}
	if len(found.Subdivisions) > 0 {
		region = found.Subdivisions[0].Names.ZhCN
	}
	return region, found.City.Names.ZhCN, nil
}

func lookupCity(text string) (region, city string, err error) {
	found, err := geoip.City(net.ParseIP(text))
	if err != nil {
		return "", "", err
	}
	if len(found.Subdivisions) > 0 {
		region = found.Subdivisions[0].Names["zh-CN"]
	}
	return region, found.City.Names["zh-CN"], nil
}

// TestReadersAgree: before anything is timed, the readers answer as the
// package does on the first 100,000 addresses of the list (the file has no
// region where the package answers vantelric.Overseas).
func TestReadersAgree(t *testing.T) {
	prepare(t)
	many, err := vantelric.LookupMany(list[:100_000])
	if err != nil {
		t.Fatal(err)
	}
	differ := 0
	for i, text := range list[:100_000] {
		location, err := vantelric.Lookup(text)
		if err != nil || many[i] == nil || *many[i] != location {
			t.Fatalf("%s: Lookup %+v, %v; LookupMany %v", text, location, err, many[i])
		}
		region := location.Region
		if region == vantelric.Overseas {
			region = ""
		}
		for name, read := range map[string]func(string) (string, string, error){
			"maxminddb": lookupRecord, "geoip2": lookupCity,
		} {
			mmdbRegion, mmdbCity, err := read(text)
			if err != nil || mmdbRegion != region || mmdbCity != location.City {
				if differ++; differ <= 10 {
					t.Errorf("%s: vantelric %+v; %s %q %q %v", text, location, name, mmdbRegion, mmdbCity, err)
				}
			}
		}
	}
	if differ > 0 {
		t.Errorf("%d answers differ", differ)
	}
}

// BenchmarkChina times one lookup of an address of the list (ns/op is per
// address), walking the list in order.
func BenchmarkChina(b *testing.B) {
	prepare(b)
	b.Run("vantelric.Lookup", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			if _, err := vantelric.Lookup(list[i%listSize]); err != nil {
				b.Fatal(err)
			}
		}
	})
	b.Run("vantelric.LookupMany", func(b *testing.B) {
		for done := 0; done < b.N; done += listSize {
			count := b.N - done
			if count > listSize {
				count = listSize
			}
			if _, err := vantelric.LookupMany(list[:count]); err != nil {
				b.Fatal(err)
			}
		}
	})
	b.Run("maxminddb.Lookup", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			if _, _, err := lookupRecord(list[i%listSize]); err != nil {
				b.Fatal(err)
			}
		}
	})
	b.Run("geoip2.City", func(b *testing.B) {
		for i := 0; i < b.N; i++ {
			if _, _, err := lookupCity(list[i%listSize]); err != nil {
				b.Fatal(err)
			}
		}
	})
}
