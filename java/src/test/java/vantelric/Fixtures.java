package vantelric;

import static java.nio.charset.StandardCharsets.UTF_8;

import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Random;
import java.util.Set;

/**
 * What the tests hold the package against, none of it through the package:
 * the texts (every row edge of the range data with its neighbours, random
 * addresses, IPv6 forms and texts that are not addresses), the answers the
 * vantelric command gives them (names and ranges), and the answers of the C
 * interface, libvantelric_c, called directly through JNA (with their ids,
 * and for texts the command cannot take, holding CR, LF or NUL).
 *
 * <p>Where they are, from the environment or system properties that ctest
 * sets (java/src/test/CMakeLists.txt): VANTELRIC_COMMAND (the command),
 * vantelric.capi (libvantelric_c.so), vantelric.data (the folder data/).
 */
final class Fixtures {
  private Fixtures() {}

  /** What the command answers a text: its names, or that it has none. */
  enum Kind {
    ADDRESS,
    NO_DATA,
    NOT_AN_ADDRESS
  }

  /**
   * The command's line for a text: its names and the range of its answer,
   * as text ("" for a text that is not an address).
   */
  record CommandRow(Kind kind, String region, String city, String carrier, String first, String last) {}

  /** The C interface's answer, as its struct holds it. */
  record CAnswer(
      String region,
      String city,
      String carrier,
      int regionResult,
      int id,
      int rangeVersion,
      byte[] first,
      byte[] last) {
    @Override
    public String toString() {
      return "CAnswer[" + region + ", " + city + ", " + carrier + ", result " + regionResult
          + ", id " + id + ", range " + rangeVersion + " " + java.util.HexFormat.of().formatHex(first)
          + " " + java.util.HexFormat.of().formatHex(last) + "]";
    }
  }

  static final int NOT_AN_ADDRESS = 5;
  static final int VANTELRIC_RANGE = 0x200;

  static Path data() {
    return Path.of(setting("vantelric.data", "VANTELRIC_DATA"));
  }

  static String command() {
    return setting("vantelric.command", "VANTELRIC_COMMAND");
  }

  private static String setting(String property, String variable) {
    String value = System.getenv(variable);
    if (value == null || value.isEmpty()) {
      value = System.getProperty(property);
    }
    if (value == null || value.isEmpty()) {
      throw new IllegalStateException("set " + variable + " or -D" + property);
    }
    return value;
  }

  // ---- texts

  /** The row edges of a range text: start - 1, start, end and end + 1 of each row. */
  static List<Long> rowEdges(String file) {
    Set<Long> edges = new LinkedHashSet<>();
    try {
      for (String line : Files.readAllLines(data().resolve(file), java.nio.charset.StandardCharsets.ISO_8859_1)) {
        String[] fields = line.strip().split("\t");
        if (fields.length < 4) {
          continue;
        }
        long start = value(fields[0]);
        long end = value(fields[1]);
        for (long edge : new long[] {start - 1, start, end, end + 1}) {
          if (edge >= 0 && edge <= 0xFFFFFFFFL) {
            edges.add(edge);
          }
        }
      }
    } catch (IOException failure) {
      throw new UncheckedIOException(failure);
    }
    return new ArrayList<>(edges);
  }

  static long value(String dotted) {
    long value = 0;
    for (String number : dotted.split("\\.")) {
      value = value << 8 | Integer.parseInt(number);
    }
    return value;
  }

  static String dotted(long value) {
    return (value >>> 24 & 255) + "." + (value >>> 16 & 255) + "." + (value >>> 8 & 255) + "."
        + (value & 255);
  }

  /** The forms of IPv6 text that carry the IPv4 address `value`. */
  static List<String> ipv6Forms(long value) {
    String high = Long.toHexString(value >>> 16);
    String low = Long.toHexString(value & 0xFFFF);
    long teredo = ~value & 0xFFFFFFFFL;
    return List.of(
        "::ffff:" + dotted(value),
        "::FFFF:" + high + ":" + low,
        "64:ff9b::" + high + ":" + low,
        "2002:" + high + ":" + low + "::1",
        "2001:0:4136:e378:8000:63bf:" + Long.toHexString(teredo >>> 16) + ":"
            + Long.toHexString(teredo & 0xFFFF));
  }

  /** Texts that are not addresses, of every kind the C interface refuses. */
  static final List<String> NOT_ADDRESSES =
      List.of(
          "", " ", "-", "localhost", "058.67.160.1", "58.67.160.01", "1.2.3", "1.2.3.4.5",
          "256.1.1.1", "0x3a.67.160.1", "58.67.41004", "+1.2.3.4", "58.67.160.1 junk",
          "fe80::1%eth0", "[::1]", "1.2.3.4/24", "::ffff:058.67.160.1", "1:2:3:4:5:6:7:8:9",
          "５８.６７.１６０.１", "٥٨.٦٧.١٦٠.١");

  /** IPv6 texts of no carried IPv4 address, which the shipped data does not hold. */
  static final List<String> OTHER_IPV6 =
      List.of("240e::1", "::1", "::", "fe80::1", "2001:db8::1", "240E:1::1", "2400:da00::6666");

  /**
   * Every row edge ±1 of the three range texts, `random` random addresses
   * (half uniform, half inside the rows of city.txt), each 40th edge in every
   * IPv6 form that carries it, other IPv6 texts, texts with blanks around
   * them, and texts that are not addresses; no text holds CR or LF.
   */
  static List<String> texts(int random, long seed) {
    List<String> texts = new ArrayList<>();
    List<Long> edges = new ArrayList<>();
    for (String file : List.of("province.txt", "city.txt", "carrier.txt")) {
      edges.addAll(rowEdges(file));
    }
    for (long edge : edges) {
      texts.add(dotted(edge));
    }
    Random numbers = new Random(seed);
    for (int i = 0; i < random / 2; ++i) {
      texts.add(dotted(numbers.nextInt() & 0xFFFFFFFFL));
    }
    for (int i = random / 2; i < random; ++i) {
      texts.add(dotted(edges.get(numbers.nextInt(edges.size())) + numbers.nextInt(256) - 128 & 0xFFFFFFFFL));
    }
    for (int i = 0; i < edges.size(); i += 40) {
      texts.addAll(ipv6Forms(edges.get(i)));
      texts.add(" \t" + dotted(edges.get(i)) + "\t ");
    }
    texts.addAll(OTHER_IPV6);
    texts.addAll(NOT_ADDRESSES);
    return texts;
  }

  // ---- the command

  /** The command's answers for texts without CR or LF, in order. */
  static List<CommandRow> commandRows(List<String> texts) {
    ProcessBuilder builder =
        new ProcessBuilder(
            command(), "--fields", "region,city,carrier,first,last", "--format", "jsonl", "--batch",
            "-");
    builder.redirectError(ProcessBuilder.Redirect.DISCARD);
    try {
      Process process = builder.start();
      Thread writer =
          new Thread(
              () -> {
                try (OutputStream in = process.getOutputStream()) {
                  StringBuilder input = new StringBuilder();
                  for (String text : texts) {
                    input.append(text).append('\n');
                  }
                  in.write(input.toString().getBytes(UTF_8));
                } catch (IOException failure) {
                  throw new UncheckedIOException(failure);
                }
              });
      writer.start();
      byte[] output;
      try (InputStream out = process.getInputStream()) {
        output = out.readAllBytes();
      }
      writer.join();
      if (process.waitFor() != 0) {
        throw new IllegalStateException(command() + " failed");
      }
      List<CommandRow> rows = new ArrayList<>();
      for (String line : new String(output, UTF_8).split("\n")) {
        rows.add(commandRow(line));
      }
      if (rows.size() != texts.size()) {
        throw new IllegalStateException(
            "the command answered " + rows.size() + " lines for " + texts.size());
      }
      return rows;
    } catch (IOException failure) {
      throw new UncheckedIOException(failure);
    } catch (InterruptedException interrupted) {
      Thread.currentThread().interrupt();
      throw new IllegalStateException(interrupted);
    }
  }

  // One line of the command's jsonl: an object of string members.
  static CommandRow commandRow(String line) {
    java.util.Map<String, String> members = new java.util.HashMap<>();
    int at = 0;
    while (at < line.length() && (line.charAt(at) == '{' || line.charAt(at) == ',')) {
      StringBuilder key = new StringBuilder();
      at = jsonString(line, at + 1, key);
      StringBuilder value = new StringBuilder();
      at = jsonString(line, at + 1, value); // past the colon
      members.put(key.toString(), value.toString());
    }
    if (!members.keySet().containsAll(List.of("region", "city", "carrier", "first", "last"))
        || at != line.length() - 1
        || line.charAt(at) != '}') {
      throw new IllegalStateException("cannot read the command's line " + line);
    }
    String error = members.get("error");
    Kind kind =
        error == null
            ? Kind.ADDRESS
            : error.equals("no data") ? Kind.NO_DATA : Kind.NOT_AN_ADDRESS;
    return new CommandRow(
        kind,
        members.get("region"),
        members.get("city"),
        members.get("carrier"),
        members.get("first"),
        members.get("last"));
  }

  // Reads the JSON string that starts at line[at] into `out`; returns the
  // index after it.
  private static int jsonString(String line, int at, StringBuilder out) {
    if (line.charAt(at) != '"') {
      throw new IllegalStateException("no JSON string at " + at + " of " + line);
    }
    for (int i = at + 1; ; ++i) {
      char c = line.charAt(i);
      if (c == '"') {
        return i + 1;
      }
      if (c != '\\') {
        out.append(c);
        continue;
      }
      char escaped = line.charAt(++i);
      switch (escaped) {
        case 'n' -> out.append('\n');
        case 'r' -> out.append('\r');
        case 't' -> out.append('\t');
        case 'b' -> out.append('\b');
        case 'f' -> out.append('\f');
        case 'u' -> {
          out.append((char) Integer.parseInt(line.substring(i + 1, i + 5), 16));
          i += 4;
        }
        default -> out.append(escaped);
      }
    }
  }

  // ---- the C interface through JNA

  /** libvantelric_c's struct vantelric_answer. */
  @Structure.FieldOrder({
    "region", "city", "carrier", "region_result", "city_result", "carrier_result", "id",
    "range_version", "first", "last"
  })
  public static class Answer extends Structure {
    public Pointer region;
    public Pointer city;
    public Pointer carrier;
    public int region_result;
    public int city_result;
    public int carrier_result;
    public int id;
    public int range_version;
    public byte[] first = new byte[16];
    public byte[] last = new byte[16];
  }

  /** The calls of libvantelric_c the tests make. */
  public interface CInterface extends Library {
    int vantelric_lookup(byte[] address, long length, int encoding, Answer answer);
  }

  private static CInterface capi;

  static synchronized CInterface capi() {
    if (capi == null) {
      capi = Native.load(setting("vantelric.capi", "VANTELRIC_CAPI"), CInterface.class);
    }
    return capi;
  }

  /** The C interface's UTF-8 answer, with its range, for the UTF-8 bytes of a text. */
  static CAnswer cAnswer(String text) {
    return cAnswer(text.getBytes(UTF_8));
  }

  static CAnswer cAnswer(byte[] bytes) {
    Answer answer = new Answer();
    capi().vantelric_lookup(bytes, bytes.length, VANTELRIC_RANGE, answer);
    return new CAnswer(
        answer.region.getString(0, "UTF-8"),
        answer.city.getString(0, "UTF-8"),
        answer.carrier.getString(0, "UTF-8"),
        answer.region_result,
        answer.id,
        answer.range_version,
        answer.first,
        answer.last);
  }

  /** A text's UTF-8 bytes, a lone surrogate as its three bytes (not '?'). */
  static byte[] utf8(String text) {
    ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    for (int i = 0; i < text.length(); ++i) {
      int code = text.codePointAt(i);
      if (Character.isSupplementaryCodePoint(code)) {
        ++i;
      }
      if (code < 0x80) {
        bytes.write(code);
      } else if (code < 0x800) {
        bytes.write(0xC0 | code >> 6);
        bytes.write(0x80 | code & 0x3F);
      } else if (code < 0x10000) {
        bytes.write(0xE0 | code >> 12);
        bytes.write(0x80 | code >> 6 & 0x3F);
        bytes.write(0x80 | code & 0x3F);
      } else {
        bytes.write(0xF0 | code >> 18);
        bytes.write(0x80 | code >> 12 & 0x3F);
        bytes.write(0x80 | code >> 6 & 0x3F);
        bytes.write(0x80 | code & 0x3F);
      }
    }
    return bytes.toByteArray();
  }
}
