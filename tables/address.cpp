#include "tables/address.h"

#include "platform/platform.h"

Address AddressFromText(const std::string& text) {
  const std::uint32_t host_order = ntohl(inet_addr(text.c_str()));
  return static_cast<Address>(host_order);
}
