package vantelric_test

import (
	"errors"
	"fmt"

	"vantelric.invalid/vantelric"
)

func Example() {
	location, err := vantelric.Lookup("58.67.160.1")
	if err != nil {
		fmt.Println(err)
		return
	}
	fmt.Println(location.Region, location.City, location.Carrier)
	// Output: 广东 佛山 电信
}

func ExampleLookup() {
	for _, text := range []string{"61.133.167.5", "8.8.8.8", "2002:3a43:a001::1", "240e::1", "058.67.160.1"} {
		location, err := vantelric.Lookup(text)
		switch {
		case errors.Is(err, vantelric.ErrNotAnAddress):
			fmt.Println(err)
		case location.Region == vantelric.Overseas:
			fmt.Printf("%s: no range holds it\n", text)
		default:
			fmt.Printf("%s: %q %q %q\n", text, location.Region, location.City, location.Carrier)
		}
	}
	// Output:
	// 61.133.167.5: "安徽" "合肥" "电信"
	// 8.8.8.8: no range holds it
	// 2002:3a43:a001::1: "广东" "佛山" "电信"
	// 240e::1: "" "" ""
	// vantelric: not an address: "058.67.160.1"
}

func ExampleLookupMany() {
	locations, err := vantelric.LookupMany([]string{"61.133.167.5", "-", "8.8.8.8"})
	if err != nil {
		fmt.Println(err)
		return
	}
	for _, location := range locations {
		if location == nil {
			fmt.Println("not an address")
			continue
		}
		fmt.Println(location.Region, location.City)
	}
	// Output:
	// 安徽 合肥
	// not an address
	// 海外
}

func ExampleLookupRange() {
	answer, err := vantelric.LookupRange("58.67.160.1")
	if err != nil {
		fmt.Println(err)
		return
	}
	fmt.Println(answer.Region, answer.City, answer.First, answer.Last)
	// Output: 广东 佛山 58.66.192.0 58.67.255.255
}
