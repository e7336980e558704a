// The peer: libmaxminddb looking up the same ranges in a MaxMind DB file that
// the benchmark's set-up wrote from the range texts (write_mmdb.pl), opened
// memory-mapped, with the names fetched as a user of that library would.
#pragma once

#include <maxminddb.h>

#include <string>

class MaxMindPeer {
 public:
  // Opens `path` memory-mapped; ok() tells whether that worked.
  explicit MaxMindPeer(const std::string& path);
  ~MaxMindPeer();
  MaxMindPeer(const MaxMindPeer&) = delete;
  MaxMindPeer& operator=(const MaxMindPeer&) = delete;

  bool ok() const { return open_; }

  // The same answers as the library's SearchProvince and SearchCity. The
  // lookup only reads the mapped file, so threads may share one peer.
  std::string SearchProvince(const std::string& address) const;
  void SearchCity(const std::string& address, std::string& province, std::string& city) const;

 private:
  // Looks up the text (libmaxminddb converts it with getaddrinfo) and copies
  // the named fields of the record found; false on a miss.
  bool Fetch(const std::string& address, std::string* province, std::string* city) const;

  MMDB_s db_{};
  bool open_ = false;
};
