/**
 * The province-level region, the city and the carrier of IPv4 and IPv6
 * addresses in mainland China, Hong Kong, Macao and Taiwan.
 */

/**
 * Where an address lies. Frozen; equal answers are one shared object.
 *
 * An address that no range holds gets region `'海外'` and empty city and
 * carrier; an IPv6 address the data does not cover gets all three empty.
 */
export interface Location {
  /** The province-level region, such as `'广东'`, or `'海外'` (overseas). */
  readonly region: string;
  /** The city, such as `'佛山'`, or `''` when no city range holds the address. */
  readonly city: string;
  /** The carrier, such as `'电信'`, or `''` when no carrier range holds the address. */
  readonly carrier: string;
}

/**
 * The widest run of addresses around an address that all get its answer.
 * Frozen.
 */
export interface AddressRange {
  /** The answer of every address of the range. */
  readonly location: Location;
  /** The range's first address: a dotted quad, or IPv6 text (RFC 5952) for an IPv6 address. */
  readonly first: string;
  /** The range's last address, written as `first`. */
  readonly last: string;
}

/**
 * The location of the address `text`.
 *
 * @throws {TypeError} (code `'ERR_INVALID_ARG_TYPE'`) when `text` is not a string.
 * @throws {Error} (code `'ERR_VANTELRIC_NOT_AN_ADDRESS'`) when it is not an
 *   address; the message names the text.
 */
export function lookup(text: string): Location;

/**
 * The location of each text, in order: its Location, or `null` where the text
 * is not an address.
 *
 * @throws {TypeError} (code `'ERR_INVALID_ARG_TYPE'`) when `texts` is not an
 *   iterable, or one of its elements is not a string.
 */
export function lookupMany(texts: Iterable<string>): Array<Location | null>;

/**
 * The location of the address `text` and the range of addresses around it
 * that share it.
 *
 * @throws as {@link lookup}.
 */
export function lookupRange(text: string): AddressRange;
