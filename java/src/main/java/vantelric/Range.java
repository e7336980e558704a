package vantelric;

import java.net.InetAddress;

/**
 * The answer for an address and the range of addresses around it that get
 * exactly the same answer, as wide as it goes: the address before {@code
 * first} and the one after {@code last} answer differently, or do not exist.
 *
 * <p>{@code first} and {@code last} are of the family of the text that was
 * looked up: an {@link java.net.Inet4Address} for an IPv4 address, an {@link
 * java.net.Inet6Address} for an IPv6 address, also one that carries an IPv4
 * address (such as {@code ::ffff:58.67.160.1}).
 *
 * @param location the answer, the same object {@link Vantelric#lookup} gives
 * @param first the first address of the range
 * @param last the last address of the range
 */
public record Range(Location location, InetAddress first, InetAddress last) {}
