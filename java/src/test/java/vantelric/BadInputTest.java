package vantelric;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Null, empty, huge and broken texts: an error or an empty slot, never a
 * crash or a wrong answer. What is an address is the C interface's to say:
 * each text's answer is compared with the C interface's for all of its
 * UTF-8 bytes, called through JNA, while the package hands it at most 257.
 */
class BadInputTest {
  private static final int MEGABYTE = 1 << 20;
  private static final String ADDRESS = "58.67.160.1";

  static Stream<Arguments> texts() {
    return Stream.of(
        Arguments.of("empty", ""),
        Arguments.of("NUL", "\0"),
        Arguments.of("NUL after", ADDRESS + "\0"),
        Arguments.of("NUL before", "\0" + ADDRESS),
        Arguments.of("NUL inside", "58.67\0.160.1"),
        Arguments.of("LF after", ADDRESS + "\n"),
        Arguments.of("CR after", ADDRESS + "\r"),
        Arguments.of("CR LF before", "\r\n" + ADDRESS),
        Arguments.of("two lines", ADDRESS + "\r\n8.8.8.8"),
        Arguments.of("lone high surrogate after", ADDRESS + "\uD800"),
        Arguments.of("lone low surrogate before", "\uDC00" + ADDRESS),
        Arguments.of("lone surrogate", "\uD800"),
        Arguments.of("surrogate pair after", ADDRESS + "\uD83D\uDE00"),
        Arguments.of("reversed pair", "\uDE00\uD83D"),
        Arguments.of("non-ASCII blank", "\u00A0" + ADDRESS),
        Arguments.of("Latin-1 after", ADDRESS + "é"),
        Arguments.of("TAB around", "\t" + ADDRESS + "\t"),
        Arguments.of("16 characters", "  " + ADDRESS + "   "),
        Arguments.of("16 characters, the last no blank", ADDRESS + "    x"),
        Arguments.of("17 characters", "  " + ADDRESS + "    "),
        Arguments.of("17 characters, the last no blank", ADDRESS + "     x"),
        Arguments.of("16 characters, one not ASCII", "\u00A0 " + ADDRESS + "   "),
        Arguments.of("256 bytes, blanks before", " ".repeat(245) + ADDRESS),
        Arguments.of("257 bytes, blanks before", " ".repeat(246) + ADDRESS),
        Arguments.of("256 bytes, blanks after", ADDRESS + " ".repeat(245)),
        Arguments.of("257 bytes, blanks after", ADDRESS + " ".repeat(246)),
        Arguments.of("86 Han characters, 258 bytes", "中".repeat(86)),
        Arguments.of("Han at byte 256", " ".repeat(244) + ADDRESS + "中"),
        Arguments.of("1 MB of digits", "1".repeat(MEGABYTE)),
        Arguments.of("1 MB of blanks after", ADDRESS + " ".repeat(MEGABYTE)),
        Arguments.of("1 MB of blanks before", " ".repeat(MEGABYTE) + ADDRESS),
        Arguments.of("1 MB of LF", "\n".repeat(MEGABYTE)),
        Arguments.of("1 MB of NUL", "\0".repeat(MEGABYTE)),
        Arguments.of("1 MB of lone surrogates", "\uD800".repeat(MEGABYTE)),
        Arguments.of("1 MB of Han", "中".repeat(MEGABYTE)));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("texts")
  void answeredAsTheCInterfaceAnswersAllOfIt(String name, String text) {
    Fixtures.CAnswer c = Fixtures.cAnswer(Fixtures.utf8(text));
    if (c.regionResult() == Fixtures.NOT_AN_ADDRESS) {
      IllegalArgumentException thrown =
          assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup(text), name);
      assertEquals("not an address: '" + Vantelric.shown(text) + "'", thrown.getMessage(), name);
      assertThrows(IllegalArgumentException.class, () -> Vantelric.lookupRange(text), name);
      assertNull(Vantelric.lookupMany(text)[0], name);
      return;
    }
    Location location = Vantelric.lookup(text);
    assertEquals(new Location(c.region(), c.city(), c.carrier()), location, name);
    assertSame(location, Vantelric.lookupMany(text)[0], name);
    assertSame(location, Vantelric.lookupRange(text).location(), name);
  }

  @Test
  void theLongestAddressTextIsTheCInterfaces() {
    // The cases above that the C interface takes: blanks around an address,
    // up to 256 bytes in all; so the package is not refusing everything.
    assertSame(Vantelric.lookup(ADDRESS), Vantelric.lookup(" ".repeat(245) + ADDRESS));
    assertSame(Vantelric.lookup(ADDRESS), Vantelric.lookup(ADDRESS + " ".repeat(245)));
    assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup(" ".repeat(246) + ADDRESS));
  }

  @Test
  void nullIsNoText() {
    assertThrows(NullPointerException.class, () -> Vantelric.lookup(null));
    assertThrows(NullPointerException.class, () -> Vantelric.lookupRange(null));
    assertThrows(NullPointerException.class, () -> Vantelric.lookupMany((String[]) null));
    assertThrows(NullPointerException.class, () -> Vantelric.lookupMany((List<String>) null));
  }

  @Test
  void aNullTextInABatchIsAnEmptySlot() {
    Location[] many = Vantelric.lookupMany(ADDRESS, null, "8.8.8.8");
    assertSame(Vantelric.lookup(ADDRESS), many[0]);
    assertNull(many[1]);
    assertSame(Vantelric.lookup("8.8.8.8"), many[2]);
    List<Location> listed = Vantelric.lookupMany(Arrays.asList(null, ADDRESS));
    assertNull(listed.get(0));
    assertSame(many[0], listed.get(1));
  }

  @Test
  void anEmptyBatch() {
    assertEquals(0, Vantelric.lookupMany().length);
    assertEquals(List.of(), Vantelric.lookupMany(List.of()));
  }

  @Test
  void badTextsKeepTheirSlotsAcrossChunks() {
    // Every bad text of the table at every position of several chunks, among
    // addresses: each slot answers its own text, as lookup does.
    List<String> bad = new ArrayList<>();
    texts().forEach(arguments -> bad.add((String) arguments.get()[1]));
    List<String> batch = new ArrayList<>();
    for (int i = 0; i < 1000; ++i) {
      batch.add(i % 3 == 0 ? bad.get(i / 3 % bad.size()) : Fixtures.dotted(0x3A43A000L + i));
    }
    Location[] many = Vantelric.lookupMany(batch.toArray(new String[0]));
    for (int i = 0; i < batch.size(); ++i) {
      Location one;
      try {
        one = Vantelric.lookup(batch.get(i));
      } catch (IllegalArgumentException notAnAddress) {
        one = null;
      }
      assertSame(one, many[i], "slot " + i);
    }
  }

  @Test
  void aMessageNamesItsTextShortened() {
    IllegalArgumentException thrown =
        assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup("not\tan\r\naddress\\"));
    assertEquals("not an address: 'not\\tan\\r\\naddress\\\\'", thrown.getMessage());

    String huge = "x".repeat(MEGABYTE);
    thrown = assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup(huge));
    assertEquals("not an address: '" + "x".repeat(99) + "…'", thrown.getMessage());

    String hundred = "y".repeat(100);
    thrown = assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup(hundred));
    assertEquals("not an address: '" + hundred + "'", thrown.getMessage());

    // A pair cut by the shortening goes whole; a lone surrogate is escaped.
    String pairs = "\uD83D\uDE00".repeat(60);
    thrown = assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup(pairs));
    assertEquals("not an address: '" + "\uD83D\uDE00".repeat(49) + "…'", thrown.getMessage());
    thrown = assertThrows(IllegalArgumentException.class, () -> Vantelric.lookup("a\uD800\0"));
    assertEquals("not an address: 'a\\ud800\\u0000'", thrown.getMessage());
    assertTrue(Vantelric.shown("\uD800".repeat(MEGABYTE)).length() < 700);
  }
}
