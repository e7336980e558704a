package vantelric;

/**
 * Where an address lies: its province-level region, its city and its
 * carrier, in the names of the range data.
 *
 * <p>An address that no range holds gets the region {@value Vantelric#OVERSEAS}
 * ("overseas") and empty city and carrier; one that a range holds but no city
 * or carrier range does gets an empty city or carrier. An IPv6 address for
 * which the library has no data gets all three empty: its answer is unknown,
 * which is not "overseas".
 *
 * <p>Equal answers of {@link Vantelric} are one shared object.
 *
 * @param region the province-level region, such as 广东, or 海外 when no range
 *     holds the address
 * @param city the city, such as 佛山, or "" when no city range holds the address
 * @param carrier the carrier, such as 电信, or "" when no carrier range holds
 *     the address
 */
public record Location(String region, String city, String carrier) {}
