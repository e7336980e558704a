package vantelric_test

// What the tests share: the texts they look up, and what the vantelric
// command and the independent reading of the range texts
// (tests/support/reference.py) answer for them.

import (
	"bytes"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"fmt"
	"math/rand"
	"net/netip"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"sync"
	"testing"
)

// repository is the repository's root, the parent of this module.
const repository = ".."

// refused are texts that are not addresses.
var refused = []string{
	"", " ", "\t", "-", "not an address", "1.2.3", "1.2.3.4.5", "1.2.3.", ".1.2.3", "010.1.1.1",
	"222.022.041.012", "1.2.3.04", "0x3a.43.160.1", "+1.2.3.4", "-1.2.3.4", "1.2.3.256",
	"256.1.1.1", "1..2.3", "58.67.160.1 junk", "58.67.160.1x", "58 .67.160.1", "１.２.３.４",
	"3627729921", "::ffff:1.2.3", "::ffff:010.1.1.1", "ffff:58.67.160.1", "58.67.160.1\x00",
	"\x0058.67.160.1", "58.67\x00.160.1", "58.67.160.1\v", "58.67.160.1\u00a0", "\xff", "\xff\xfe",
	"a\tb\\c", "fe80::1%eth0", "[::1]", "::1/128", "58.67.160.1/24", "1:2:3:4:5:6:7:8:9",
	"::ffff:58.67.160.1:1", "2002:3a43:a001::1::", "gggg::1", "58.67.160.1:80",
	strings.Repeat("1", 300), "58.67.160.1" + strings.Repeat(" ", 246),
	" " + strings.Repeat("1.", 128),
}

// spelled are texts that are addresses, in other spellings than the plain
// one, IPv6 among them.
var spelled = []string{
	" 58.67.160.1", "58.67.160.1\t", "\t 61.133.167.5  \t", "::ffff:58.67.160.1",
	"::FFFF:61.133.167.5", "::Ffff:8.8.8.8", " ::ffff:58.67.160.1 ", "::ffff:3a43:a001",
	"0:0:0:0:0:ffff:3a43:a001", "64:ff9b::3a43:a001", "64:FF9B::58.67.160.1", "2002:3a43:a001::1",
	"2002:3a43:a001:ffff:ffff:ffff:ffff:ffff", "2001:0:4136:e378:8000:63bf:c5bc:5ffe",
	"240e::1", "240e:1::1", "::1", "::", "fe80::1", "2001:db8::1", "::3a43:a001",
	"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
	// 256 bytes, the longest text that is read as an address.
	"58.67.160.1" + strings.Repeat(" ", 245),
	strings.Repeat("\t", 245) + "58.67.160.1",
}

// rows returns the first and last address of every row of the three range
// texts.
func rows(t testing.TB) (starts, ends []uint32) {
	for _, text := range []struct {
		name   string
		fields int
	}{{"province.txt", 4}, {"city.txt", 5}, {"carrier.txt", 4}} {
		path := filepath.Join(repository, "data", text.name)
		data, err := os.ReadFile(path)
		if err != nil {
			t.Fatal(err)
		}
		for number, line := range strings.Split(string(data), "\r\n") {
			fields := strings.Split(line, "\t")
			if len(fields) != text.fields {
				continue
			}
			start, err1 := netip.ParseAddr(fields[0])
			end, err2 := netip.ParseAddr(fields[1])
			if err1 != nil || err2 != nil || !start.Is4() || !end.Is4() {
				t.Fatalf("%s:%d: a row without addresses: %q", path, number+1, line)
			}
			starts = append(starts, value(start))
			ends = append(ends, value(end))
		}
	}
	if len(starts) < 80000 {
		t.Fatalf("only %d rows in the range texts", len(starts))
	}
	return starts, ends
}

func value(address netip.Addr) uint32 {
	bytes := address.As4()
	return binary.BigEndian.Uint32(bytes[:])
}

func dotted(value uint32) string {
	var bytes [4]byte
	binary.BigEndian.PutUint32(bytes[:], value)
	return netip.AddrFrom4(bytes).String()
}

// addressValues are the addresses the tests look up: every row's first and
// last address with their neighbours, both ends of the signed order, and
// random addresses.
func addressValues(t testing.TB) []uint32 {
	starts, ends := rows(t)
	seen := map[uint32]bool{}
	var values []uint32
	add := func(value uint32) {
		if !seen[value] {
			seen[value] = true
			values = append(values, value)
		}
	}
	for i := range starts {
		add(starts[i] - 1)
		add(starts[i])
		add(ends[i])
		add(ends[i] + 1)
	}
	for _, value := range []uint32{0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF} {
		add(value)
	}
	random := rand.New(rand.NewSource(23))
	for i := 0; i < 20000; i++ {
		add(random.Uint32())
	}
	return values
}

// ipv6Forms are IPv6 texts that carry an IPv4 address, some of each kind.
func ipv6Forms(value uint32) []string {
	high, low := value>>16, value&0xFFFF
	return []string{
		"::ffff:" + dotted(value),
		fmt.Sprintf("::FFFF:%x:%x", high, low),
		fmt.Sprintf("64:ff9b::%x:%x", high, low),
		fmt.Sprintf("2002:%x:%x::1", high, low),
		fmt.Sprintf("2001:0:4136:e378:8000:63bf:%x:%x", high^0xFFFF, low^0xFFFF),
	}
}

// The texts and what the command answers for them, made once.
var (
	corpusOnce   sync.Once
	corpusTexts  []string
	corpusAnswer []commandAnswer
	corpusError  error
)

// commandAnswer is a line of the command's JSON Lines output.
type commandAnswer struct {
	Region string `json:"region"`
	City   string `json:"city"`
	Error  string `json:"error"`
}

// corpus returns the texts the tests look up and the command's answer for
// each: every row edge with its neighbours, random addresses, the IPv6 forms
// of a sample of them, and texts that are not addresses.
func corpus(t testing.TB) ([]string, []commandAnswer) {
	corpusOnce.Do(func() {
		values := addressValues(t)
		var texts []string
		for i, value := range values {
			texts = append(texts, dotted(value))
			if i%50 == 0 {
				texts = append(texts, ipv6Forms(value)...)
			}
		}
		texts = append(texts, refused...)
		texts = append(texts, spelled...)
		corpusTexts = texts
		corpusAnswer, corpusError = commandAnswers(texts)
	})
	if corpusError != nil {
		t.Fatal(corpusError)
	}
	return corpusTexts, corpusAnswer
}

// command is the vantelric command: VANTELRIC_COMMAND, or the one the default
// build makes.
func command() (string, error) {
	path := os.Getenv("VANTELRIC_COMMAND")
	if path == "" {
		path = filepath.Join(repository, "build", "tools", "command", "vantelric")
	}
	if _, err := os.Stat(path); err != nil {
		return "", fmt.Errorf("the tests compare with the vantelric command: build it "+
			"(cmake --preset default && cmake --build --preset default) or set VANTELRIC_COMMAND: %w", err)
	}
	return path, nil
}

// commandAnswers runs `vantelric --batch --format jsonl` on the texts, one a
// line (none may hold CR or LF).
func commandAnswers(texts []string) ([]commandAnswer, error) {
	path, err := command()
	if err != nil {
		return nil, err
	}
	var input bytes.Buffer
	for _, text := range texts {
		if strings.ContainsAny(text, "\r\n") {
			return nil, fmt.Errorf("a line end in %q", text)
		}
		input.WriteString(text + "\n")
	}
	run := exec.Command(path, "--batch", "-", "--format", "jsonl")
	run.Stdin = &input
	var output, errors bytes.Buffer
	run.Stdout, run.Stderr = &output, &errors
	if err := run.Run(); err != nil {
		return nil, fmt.Errorf("%s: %w: %s", path, err, errors.String())
	}
	lines := strings.Split(strings.TrimSuffix(output.String(), "\n"), "\n")
	if len(lines) != len(texts) {
		return nil, fmt.Errorf("the command wrote %d lines for %d texts", len(lines), len(texts))
	}
	answers := make([]commandAnswer, len(texts))
	for i, line := range lines {
		if err := json.Unmarshal([]byte(line), &answers[i]); err != nil {
			return nil, fmt.Errorf("the command's line %d for %q: %w: %s", i+1, texts[i], err, line)
		}
	}
	return answers, nil
}

// referenceAnswer is what the independent reading answers for a text.
type referenceAnswer struct {
	Region, City, Carrier string
	RegionResult          string // the C interface's result: 0 found, 1 not found, 5 not an address, 6 no data
	First, Last           string // the range of an IPv4 text's answer, "-" for other texts
}

// referenceAnswers asks tests/support/reference.py, through testdata/answers.py.
func referenceAnswers(t testing.TB, texts []string) []referenceAnswer {
	var input bytes.Buffer
	for _, text := range texts {
		input.WriteString(hex.EncodeToString([]byte(text)) + "\n")
	}
	run := exec.Command("/usr/bin/python3", filepath.Join("testdata", "answers.py"), repository)
	run.Stdin = &input
	var errors bytes.Buffer
	run.Stderr = &errors
	output, err := run.Output()
	if err != nil {
		t.Fatalf("testdata/answers.py: %v: %s", err, errors.String())
	}
	lines := strings.Split(strings.TrimSuffix(string(output), "\n"), "\n")
	if len(lines) != len(texts) {
		t.Fatalf("testdata/answers.py wrote %d lines for %d texts", len(lines), len(texts))
	}
	answers := make([]referenceAnswer, len(texts))
	for i, line := range lines {
		fields := strings.Split(line, "\t")
		if len(fields) != 6 {
			t.Fatalf("testdata/answers.py's line %d: %q", i+1, line)
		}
		answers[i] = referenceAnswer{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]}
	}
	return answers
}
