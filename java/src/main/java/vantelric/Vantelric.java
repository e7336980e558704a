package vantelric;

import java.net.Inet6Address;
import java.net.InetAddress;
import java.net.UnknownHostException;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicReferenceArray;

/**
 * The province-level region, the city and the carrier of IPv4 and IPv6
 * addresses in mainland China, Hong Kong, Macao and Taiwan.
 *
 * <pre>{@code
 * Location location = Vantelric.lookup("58.67.160.1");   // 广东, 佛山, 电信
 * Location[] many = Vantelric.lookupMany(lines);          // null where a line is no address
 * Range range = Vantelric.lookupRange("58.67.160.1");      // and the addresses that share it
 * }</pre>
 *
 * <p>An IPv4 address is four decimal numbers 0-255 joined by dots, without
 * leading zeros ({@code 58.67.160.1}); an IPv6 address is in any form of RFC
 * 4291 ({@code 240e:1::1}, {@code ::ffff:58.67.160.1}), without a zone id,
 * brackets or a prefix length; spaces and TABs around either are ignored.
 * An IPv6 address that carries an IPv4 address (IPv4-mapped, NAT64, 6to4,
 * Teredo) is answered as that address. Any other text is not an address.
 * These are the rules of the C interface {@code libvantelric_c}, which
 * answers every call: its copy is built into the native library that this
 * class loads from its jar.
 *
 * <p>Every method may be called from any number of threads at once.
 */
public final class Vantelric {
  /** The region of an address that no range holds: 海外, "overseas". */
  public static final String OVERSEAS = "海外";

  // Texts handed to the native library at once: one call of the C
  // interface's batch lookup (kChunk in vantelric_jni.cpp).
  private static final int CHUNK = 128;

  // The most bytes of a text that go to the C interface: one more than the
  // longest text it reads as an address (VANTELRIC_LONGEST_ADDRESS_TEXT),
  // so that a longer text is not one, whatever follows (kReadLimit in
  // vantelric_jni.cpp).
  private static final int READ_LIMIT = 257;

  // The longest text an error message shows, in characters.
  private static final int SHOWN = 100;

  // Every answer met so far, by the id the C interface gives it (below
  // 65,536; 0, "not an address", stays empty): equal answers are one object.
  private static final AtomicReferenceArray<Location> LOCATIONS =
      new AtomicReferenceArray<>(1 << 16);

  static {
    NativeLibrary.load();
  }

  private Vantelric() {}

  /**
   * The location of an address.
   *
   * @param text an IPv4 or IPv6 address
   * @return its location; equal answers are the same object
   * @throws IllegalArgumentException when the text is not an address
   * @throws NullPointerException when the text is null
   */
  public static Location lookup(String text) {
    int id = id(Objects.requireNonNull(text, "text"));
    if (id == 0) {
      throw notAnAddress(text);
    }
    return location(id, text);
  }

  /**
   * The location of each text, in order: its {@link Location}, or null where
   * the text is not an address (a null text among them too), so one bad line
   * never stops a batch. The texts cross into the native library in chunks,
   * each answered by one call of the C interface, whose searches overlap:
   * faster per address than a loop of {@link #lookup} where the searches
   * wait for memory, as on addresses spread over the data.
   *
   * @param texts the texts
   * @return a new array of their locations, as long as {@code texts}
   * @throws NullPointerException when the array is null
   */
  public static Location[] lookupMany(String... texts) {
    Objects.requireNonNull(texts, "texts");
    Location[] locations = new Location[texts.length];
    byte[] bytes = new byte[CHUNK * READ_LIMIT + 3];
    int[] ends = new int[CHUNK];
    int[] ids = new int[CHUNK];
    for (int from = 0; from < texts.length; from += CHUNK) {
      int count = Math.min(CHUNK, texts.length - from);
      for (int i = 0, end = 0; i < count; ++i) {
        String text = texts[from + i];
        end = text == null ? end : encode(text, bytes, end);
        ends[i] = end;
      }
      ids(bytes, ends, count, ids);
      for (int i = 0; i < count; ++i) {
        if (ids[i] != 0) {
          locations[from + i] = location(ids[i], texts[from + i]);
        }
      }
    }
    return locations;
  }

  /**
   * {@link #lookupMany(String...)} for a list.
   *
   * @param texts the texts
   * @return an unmodifiable list of their locations, null where a text is
   *     not an address
   * @throws NullPointerException when the list is null
   */
  public static List<Location> lookupMany(List<String> texts) {
    Objects.requireNonNull(texts, "texts");
    return Collections.unmodifiableList(Arrays.asList(lookupMany(texts.toArray(new String[0]))));
  }

  /**
   * The location of an address and the range of addresses around it that
   * share it.
   *
   * @param text an IPv4 or IPv6 address
   * @return its location (the object {@link #lookup} gives) and its range
   * @throws IllegalArgumentException when the text is not an address
   * @throws NullPointerException when the text is null
   */
  public static Range lookupRange(String text) {
    byte[] bytes = bytes(Objects.requireNonNull(text, "text"));
    byte[] range = new byte[33];
    int id = range(bytes, encode(text, bytes, 0), range);
    if (id == 0) {
      throw notAnAddress(text);
    }
    int size = range[0] == 4 ? 4 : 16;
    return new Range(
        location(id, text),
        address(Arrays.copyOfRange(range, 1, 1 + size)),
        address(Arrays.copyOfRange(range, 17, 17 + size)));
  }

  // The shared Location of the answer `id`, which is the answer of `text`.
  private static Location location(int id, String text) {
    Location known = LOCATIONS.get(id);
    if (known != null) {
      return known;
    }
    byte[] bytes = bytes(text);
    Location fresh = location(bytes, encode(text, bytes, 0));
    Location raced = LOCATIONS.compareAndExchange(id, null, fresh);
    return raced != null ? raced : fresh;
  }

  // The id of the text's answer. A text of at most 16 ASCII characters, as
  // most addresses are, goes to the native library in two longs, byte i in
  // bits 8 * i of the first or, from 8 on, of the second: no array to make
  // or to read from there.
  private static int id(String text) {
    int length = text.length();
    if (length > 16) {
      byte[] bytes = bytes(text);
      return id(bytes, encode(text, bytes, 0));
    }
    long low = 0;
    long high = 0;
    for (int i = 0; i < length; ++i) {
      long c = text.charAt(i);
      if (c >= 0x80) {
        byte[] bytes = bytes(text);
        return id(bytes, encode(text, bytes, 0));
      }
      if (i < 8) {
        low |= c << 8 * i;
      } else {
        high |= c << 8 * (i - 8);
      }
    }
    return id(low, high, length);
  }

  // Room for what encode makes of a text.
  private static byte[] bytes(String text) {
    return new byte[Math.min(text.length(), READ_LIMIT) * 3];
  }

  // Writes the UTF-8 bytes of the text, as the C interface reads them, into
  // bytes[at, ...) and returns where they end: at most READ_LIMIT bytes, of
  // at most as many characters, the rest never read; a lone surrogate as the
  // three bytes it would take as a character, which no address holds. Needs
  // room for READ_LIMIT + 3 bytes, or three a character.
  private static int encode(String text, byte[] bytes, int at) {
    int limit = at + READ_LIMIT;
    int count = Math.min(text.length(), READ_LIMIT);
    int end = at;
    for (int i = 0; i < count && end < limit; ++i) {
      int c = text.charAt(i);
      if (c < 0x80) {
        bytes[end++] = (byte) c;
      } else if (c < 0x800) {
        bytes[end++] = (byte) (0xC0 | c >> 6);
        bytes[end++] = (byte) (0x80 | c & 0x3F);
      } else if (Character.isHighSurrogate((char) c)
          && i + 1 < count
          && Character.isLowSurrogate(text.charAt(i + 1))) {
        c = Character.toCodePoint((char) c, text.charAt(++i));
        bytes[end++] = (byte) (0xF0 | c >> 18);
        bytes[end++] = (byte) (0x80 | c >> 12 & 0x3F);
        bytes[end++] = (byte) (0x80 | c >> 6 & 0x3F);
        bytes[end++] = (byte) (0x80 | c & 0x3F);
      } else {
        bytes[end++] = (byte) (0xE0 | c >> 12);
        bytes[end++] = (byte) (0x80 | c >> 6 & 0x3F);
        bytes[end++] = (byte) (0x80 | c & 0x3F);
      }
    }
    return Math.min(end, limit);
  }

  // An address of 4 or 16 bytes, of that family: Java's own reading would
  // turn an IPv4-mapped IPv6 address into an IPv4 one.
  private static InetAddress address(byte[] bytes) {
    try {
      return bytes.length == 4
          ? InetAddress.getByAddress(bytes)
          : Inet6Address.getByAddress(null, bytes, -1);
    } catch (UnknownHostException impossible) {
      throw new IllegalStateException(impossible);
    }
  }

  private static IllegalArgumentException notAnAddress(String text) {
    return new IllegalArgumentException("not an address: '" + shown(text) + "'");
  }

  // The text as an error message shows it: at most SHOWN characters, the
  // last an ellipsis when it is longer, with control characters, lone
  // surrogates and backslashes written as Java escapes, so that the
  // message stays one line of printable text.
  static String shown(String text) {
    int end = text.length();
    if (end > SHOWN) {
      end = SHOWN - 1;
      if (Character.isLowSurrogate(text.charAt(end))) {
        --end;
      }
    }
    StringBuilder shown = new StringBuilder(end + 16);
    for (int i = 0; i < end; ++i) {
      char c = text.charAt(i);
      boolean paired =
          Character.isHighSurrogate(c)
                  && i + 1 < text.length()
                  && Character.isLowSurrogate(text.charAt(i + 1))
              || Character.isLowSurrogate(c)
                  && i > 0
                  && Character.isHighSurrogate(text.charAt(i - 1));
      if (c == '\\') {
        shown.append("\\\\");
      } else if (c == '\n') {
        shown.append("\\n");
      } else if (c == '\r') {
        shown.append("\\r");
      } else if (c == '\t') {
        shown.append("\\t");
      } else if (Character.isISOControl(c) || Character.isSurrogate(c) && !paired) {
        shown.append(String.format("\\u%04x", (int) c));
      } else {
        shown.append(c);
      }
    }
    if (end < text.length()) {
      shown.append('…');
    }
    return shown.toString();
  }

  // The native methods (vantelric_jni.cpp), which take each text as the
  // first `length` bytes encode made of it.

  // The id of the text's answer; 0 when it is not an address.
  private static native int id(byte[] text, int length);

  // The same for a text of `length` bytes, at most 16, packed into two longs.
  private static native int id(long low, long high, int length);

  // The text's answer as a new Location; null when it is not an address.
  private static native Location location(byte[] text, int length);

  // The id of the text's answer, and into range[0] its family (4 or 6, 0 when
  // it is not an address), into range[1..16] and range[17..32] the first and
  // the last address of its range.
  private static native int range(byte[] text, int length, byte[] range);

  // The ids of the answers of `count` texts (at most CHUNK) into
  // ids[0, count): text i is texts[ends[i - 1], ends[i]), from 0 for the
  // first.
  private static native void ids(byte[] texts, int[] ends, int count, int[] ids);
}
