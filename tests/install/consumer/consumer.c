/* Prints, for each address argument, the address, its region and its city in
 * UTF-8 through the C interface, TAB-separated. */
#include <stdio.h>

#include "vantelric_c.h"

int main(int argc, char** argv) {
  int i;
  for (i = 1; i < argc; ++i) {
    char region[VANTELRIC_ANSWER_SIZE_MAX];
    char city[VANTELRIC_ANSWER_SIZE_MAX];
    int region_result = vantelric_region(argv[i], VANTELRIC_UTF8, region, sizeof region, NULL);
    int city_result = vantelric_city(argv[i], VANTELRIC_UTF8, city, sizeof city, NULL);
    /* A text that is not an address gets empty answers, as the command gives. */
    if (region_result == VANTELRIC_NOT_AN_ADDRESS && city_result == VANTELRIC_NOT_AN_ADDRESS) {
      printf("%s\t\t\n", argv[i]);
      continue;
    }
    if (region_result > VANTELRIC_NOT_FOUND || city_result > VANTELRIC_NOT_FOUND) {
      fprintf(stderr, "consumer_c: %s: results %d, %d\n", argv[i], region_result, city_result);
      return 1;
    }
    printf("%s\t%s\t%s\n", argv[i], region, city);
  }
  return 0;
}
