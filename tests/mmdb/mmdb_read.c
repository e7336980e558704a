/* Reads a GeoIP2 City shaped MaxMind DB file with libmaxminddb, as its
 * readers do: one address (IPv4 or IPv6 text) per line of standard input,
 * one line out:
 *
 *   address TAB found TAB region TAB city TAB country TAB isp
 *
 * found is 1 when the file holds a record for the address, else 0; region is
 * subdivisions/0/names/zh-CN, city city/names/zh-CN, country
 * country/iso_code and isp the top-level isp (where GeoIP2 ISP readers look
 * for the carrier), each empty when the record lacks it. The first line out
 * is "#" TAB database_type TAB the languages, comma-separated, TAB
 * ip_version. An address that libmaxminddb cannot look up (not an address,
 * or IPv6 in an IPv4 tree) is reported on standard error and makes the exit
 * status 1.
 *
 *   mmdb_read FILE < addresses
 */
#include <maxminddb.h>
#include <netdb.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void print_string(MMDB_entry_s* entry, ...) {
  MMDB_entry_data_s data;
  va_list path;
  va_start(path, entry);
  int status = MMDB_vget_value(entry, &data, path);
  va_end(path);
  if (status == MMDB_SUCCESS && data.has_data && data.type == MMDB_DATA_TYPE_UTF8_STRING) {
    fwrite(data.utf8_string, 1, data.data_size, stdout);
  } else if (status != MMDB_SUCCESS && status != MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR) {
    fprintf(stderr, "mmdb_read: %s\n", MMDB_strerror(status));
    exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: mmdb_read FILE < addresses\n");
    return 2;
  }
  MMDB_s mmdb;
  int status = MMDB_open(argv[1], MMDB_MODE_MMAP, &mmdb);
  if (status != MMDB_SUCCESS) {
    fprintf(stderr, "mmdb_read: %s: %s\n", argv[1], MMDB_strerror(status));
    return 1;
  }
  printf("#\t%s\t", mmdb.metadata.database_type);
  for (size_t i = 0; i < mmdb.metadata.languages.count; i++) {
    printf("%s%s", i ? "," : "", mmdb.metadata.languages.names[i]);
  }
  printf("\t%u\n", (unsigned)mmdb.metadata.ip_version);

  char line[256];
  int result = 0;
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    int gai_error = 0;
    int mmdb_error = 0;
    MMDB_lookup_result_s found = MMDB_lookup_string(&mmdb, line, &gai_error, &mmdb_error);
    if (gai_error != 0 || mmdb_error != MMDB_SUCCESS) {
      fprintf(stderr, "mmdb_read: %s: cannot look up: %s\n", line,
              gai_error != 0 ? gai_strerror(gai_error) : MMDB_strerror(mmdb_error));
      result = 1;
      continue;
    }
    printf("%s\t%d\t", line, found.found_entry ? 1 : 0);
    if (found.found_entry) {
      print_string(&found.entry, "subdivisions", "0", "names", "zh-CN", NULL);
      putchar('\t');
      print_string(&found.entry, "city", "names", "zh-CN", NULL);
      putchar('\t');
      print_string(&found.entry, "country", "iso_code", NULL);
      putchar('\t');
      print_string(&found.entry, "isp", NULL);
      putchar('\n');
    } else {
      printf("\t\t\t\n");
    }
  }
  MMDB_close(&mmdb);
  return result;
}
