// The IPv6 search of the C interface's answer data, with 20,000 IPv6 ranges.
#pragma once

// Registers Ipv6/search (the search alone, on keys) and Ipv6/text (reading
// the text too), over a block built from 20,000 made-up ranges.
void RegisterIpv6Benchmarks();
