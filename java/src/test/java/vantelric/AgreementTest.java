package vantelric;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.net.Inet4Address;
import java.net.Inet6Address;
import java.net.InetAddress;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Supplier;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * The package against the vantelric command (every name and the range) and
 * the C interface called through JNA (the same, and the id), on every
 * row edge ±1 of the three range texts, random addresses, IPv6 texts and
 * texts that are not addresses.
 */
class AgreementTest {
  private static List<String> texts;
  private static List<Fixtures.CommandRow> command;
  private static List<Fixtures.CAnswer> c;

  @BeforeAll
  static void answerEverything() {
    texts = Fixtures.texts(100_000, 20240503);
    command = Fixtures.commandRows(texts);
    c = new ArrayList<>(texts.size());
    for (String text : texts) {
      c.add(Fixtures.cAnswer(text));
    }
  }

  /** Collects the texts whose check failed, and fails naming the first. */
  private static final class Failures {
    private final List<String> failures = new ArrayList<>();

    void check(boolean good, String text, Supplier<String> what) {
      if (!good) {
        failures.add("'" + text + "': " + what.get());
      }
    }

    void assertNone() {
      assertTrue(
          failures.isEmpty(),
          () ->
              failures.size() + " texts failed, among them:\n"
                  + String.join("\n", failures.subList(0, Math.min(20, failures.size()))));
    }
  }

  // lookup's answer, or null where it throws IllegalArgumentException.
  private static Location lookupOrNull(String text, Failures failures) {
    try {
      return Vantelric.lookup(text);
    } catch (IllegalArgumentException notAnAddress) {
      failures.check(
          notAnAddress.getMessage().equals("not an address: '" + Vantelric.shown(text) + "'"),
          text,
          () -> "message " + notAnAddress.getMessage());
      return null;
    }
  }

  @Test
  void lookupAgreesWithTheCommandAndTheCInterface() {
    Failures failures = new Failures();
    for (int i = 0; i < texts.size(); ++i) {
      String text = texts.get(i);
      Fixtures.CommandRow row = command.get(i);
      Fixtures.CAnswer answer = c.get(i);
      Location location = lookupOrNull(text, failures);
      if (row.kind() == Fixtures.Kind.NOT_AN_ADDRESS) {
        failures.check(location == null, text, () -> "the command: not an address; got " + location);
        continue;
      }
      if (location == null) {
        failures.check(false, text, () -> "the command answers it, lookup throws");
        continue;
      }
      failures.check(
          location.equals(new Location(row.region(), row.city(), row.carrier())),
          text,
          () -> "the command: " + row + "; got " + location);
      if (row.kind() == Fixtures.Kind.NO_DATA) {
        failures.check(
            location.equals(new Location("", "", "")), text, () -> "no data; got " + location);
      }
      failures.check(
          location.equals(new Location(answer.region(), answer.city(), answer.carrier())),
          text,
          () -> "the C interface: " + answer + "; got " + location);
    }
    failures.assertNone();
  }

  @Test
  void lookupManyAgreesWithLookup() {
    Failures failures = new Failures();
    String[] array = texts.toArray(new String[0]);
    Location[] many = Vantelric.lookupMany(array);
    List<Location> listed = Vantelric.lookupMany(texts);
    assertEquals(texts.size(), many.length);
    assertEquals(texts.size(), listed.size());
    for (int i = 0; i < array.length; ++i) {
      Location one = lookupOrNull(array[i], failures);
      Location fromArray = many[i];
      Location fromList = listed.get(i);
      failures.check(fromArray == one, array[i], () -> "lookupMany " + fromArray + ", lookup " + one);
      failures.check(fromList == one, array[i], () -> "the list's " + fromList);
    }
    failures.assertNone();
  }

  @Test
  void equalAnswersAreOneObjectAndOthersDiffer() {
    Map<Integer, Location> byId = new HashMap<>();
    Map<Location, Integer> idOf = new HashMap<>();
    Failures failures = new Failures();
    for (int i = 0; i < texts.size(); ++i) {
      int id = c.get(i).id();
      Location location = lookupOrNull(texts.get(i), failures);
      if (id == 0) {
        continue;
      }
      Location first = byId.putIfAbsent(id, location);
      failures.check(first == null || first == location, texts.get(i), () -> "a second object of id " + id);
      Integer otherId = idOf.putIfAbsent(location, id);
      failures.check(otherId == null || otherId == id, texts.get(i), () -> "equal to the answer of id " + otherId);
    }
    failures.assertNone();
    assertTrue(byId.size() > 1000, "the texts meet " + byId.size() + " answers");
  }

  @Test
  void rangesAreTheCommandsAndTheCInterfaces() {
    Failures failures = new Failures();
    for (int i = 0; i < texts.size(); ++i) {
      String text = texts.get(i);
      Fixtures.CAnswer answer = c.get(i);
      Fixtures.CommandRow row = command.get(i);
      if (answer.regionResult() == Fixtures.NOT_AN_ADDRESS) {
        continue;
      }
      Range range = Vantelric.lookupRange(text);
      failures.check(
          Arrays.equals(range.first().getAddress(), literal(row.first()))
              && Arrays.equals(range.last().getAddress(), literal(row.last())),
          text,
          () -> "the command: " + row + "; got " + range);
      failures.check(range.location() == Vantelric.lookup(text), text, () -> "not lookup's object");
      int size = answer.rangeVersion() == 4 ? 4 : 16;
      Class<?> family = answer.rangeVersion() == 4 ? Inet4Address.class : Inet6Address.class;
      failures.check(
          family.isInstance(range.first()) && family.isInstance(range.last()),
          text,
          () -> "family " + range);
      failures.check(
          Arrays.equals(range.first().getAddress(), Arrays.copyOf(answer.first(), size))
              && Arrays.equals(range.last().getAddress(), Arrays.copyOf(answer.last(), size)),
          text,
          () -> "the C interface: " + answer + "; got " + range);
    }
    failures.assertNone();
  }

  // The address `step` after `address` (-1 or 1), as text, or null past
  // either end.
  private static String neighbour(InetAddress address, int step) {
    byte[] bytes = address.getAddress();
    BigInteger next = new BigInteger(1, bytes).add(BigInteger.valueOf(step));
    if (next.signum() < 0 || next.bitLength() > bytes.length * 8) {
      return null;
    }
    byte[] raw = next.toByteArray();
    byte[] sized = new byte[bytes.length];
    int copied = Math.min(raw.length, sized.length);
    System.arraycopy(raw, raw.length - copied, sized, sized.length - copied, copied);
    try {
      return (bytes.length == 4
              ? InetAddress.getByAddress(sized)
              : Inet6Address.getByAddress(null, sized, -1))
          .getHostAddress();
    } catch (java.net.UnknownHostException impossible) {
      throw new IllegalStateException(impossible);
    }
  }

  private static BigInteger number(InetAddress address) {
    return new BigInteger(1, address.getAddress());
  }

  @Test
  void aRangeHoldsItsAddressAndItsNeighboursAnswerDifferently() {
    Failures failures = new Failures();
    for (int i = 0; i < texts.size(); i += 7) {
      String text = texts.get(i);
      if (c.get(i).regionResult() == Fixtures.NOT_AN_ADDRESS) {
        continue;
      }
      Range range = Vantelric.lookupRange(text);
      BigInteger address = number(addressOf(text, c.get(i).rangeVersion()));
      failures.check(
          number(range.first()).compareTo(address) <= 0
              && address.compareTo(number(range.last())) <= 0,
          text,
          () -> "outside its range " + range);
      Range own = Vantelric.lookupRange(range.first().getHostAddress());
      failures.check(own.equals(range), text, () -> "the first address's range " + own + " is not " + range);
      failures.check(
          Vantelric.lookup(range.last().getHostAddress()) == range.location(),
          text,
          () -> "the last address answers otherwise: " + range);
      String before = neighbour(range.first(), -1);
      String after = neighbour(range.last(), 1);
      failures.check(
          before == null || Vantelric.lookup(before) != range.location(),
          text,
          () -> before + ", before the range, answers alike: " + range);
      failures.check(
          after == null || Vantelric.lookup(after) != range.location(),
          text,
          () -> after + ", after the range, answers alike: " + range);
    }
    failures.assertNone();
  }

  // The bytes of an address literal that the command writes: 16 for IPv6
  // text, also of an IPv4-mapped address, which Java would read as IPv4.
  private static byte[] literal(String text) {
    InetAddress address = addressOf(text, text.indexOf(':') >= 0 ? 6 : 4);
    return address.getAddress();
  }

  // The address of a text that is one (blanks around it cut), as Java reads
  // the literal, in the family the C interface gives its range.
  private static InetAddress addressOf(String text, int version) {
    try {
      byte[] bytes = InetAddress.getByName(text.strip()).getAddress();
      if (version == 6 && bytes.length == 4) {
        byte[] mapped = new byte[16];
        mapped[10] = (byte) 0xFF;
        mapped[11] = (byte) 0xFF;
        System.arraycopy(bytes, 0, mapped, 12, 4);
        bytes = mapped;
      }
      return bytes.length == 4
          ? InetAddress.getByAddress(bytes)
          : Inet6Address.getByAddress(null, bytes, -1);
    } catch (java.net.UnknownHostException bad) {
      throw new IllegalStateException(bad);
    }
  }
}
