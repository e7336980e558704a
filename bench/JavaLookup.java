import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Pointer;
import com.sun.jna.Structure;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;
import vantelric.Location;
import vantelric.Vantelric;

/**
 * Time per address of the Java package (JNI) against JNA calling the same C
 * interface, in one run on the same addresses: the `china` list, a row of
 * data/city.txt picked uniformly and an address uniformly inside it, seed
 * 20240502, as bench/address_lists.h makes it (with Java's generator).
 *
 * <p>usage: java -cp JAR:jna.jar:. JavaLookup CAPI DATA [--count N] [--repeat R]
 *
 * <p>CAPI is libvantelric_c.so, DATA the folder data/. Prints the median of R
 * runs (default 5) of each form, in ns per address, and the ratios: the
 * package's lookup in a loop, lookupMany over the whole list in one call and
 * in calls of 8,192 texts, and vantelric_lookup through JNA in a loop. Before
 * timing, checks that the forms give the same answers (JNA on the first
 * 100,000 addresses). bench/java_lookup.sh
 * builds and runs it.
 */
public final class JavaLookup {
  /** libvantelric_c's struct vantelric_answer, as JNA maps a struct. */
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

  /** The C interface as a JNA user maps it. */
  public interface CInterface extends Library {
    int vantelric_lookup(String address, long length, int encoding, Answer answer);
  }

  private static final int NOT_AN_ADDRESS = 5;
  private static final int SLICE = 8192;

  // One lookup through JNA, to a Location as the package gives it.
  private static Location jnaLookup(CInterface c, Answer answer, String text) {
    c.vantelric_lookup(text, text.length(), 0, answer);
    if (answer.region_result == NOT_AN_ADDRESS) {
      throw new IllegalArgumentException("not an address: '" + text + "'");
    }
    return new Location(
        answer.region.getString(0, "UTF-8"),
        answer.city.getString(0, "UTF-8"),
        answer.carrier.getString(0, "UTF-8"));
  }

  static String[] china(Path data, int count) throws IOException {
    List<long[]> rows = new ArrayList<>();
    for (String line : Files.readAllLines(data.resolve("city.txt"), StandardCharsets.ISO_8859_1)) {
      String[] fields = line.strip().split("\t");
      if (fields.length == 5) {
        long start = value(fields[0]);
        long end = value(fields[1]);
        if (start <= end) {
          rows.add(new long[] {start, end});
        }
      }
    }
    SplittableRandom random = new SplittableRandom(20240502);
    String[] addresses = new String[count];
    for (int i = 0; i < count; ++i) {
      long[] row = rows.get(random.nextInt(rows.size()));
      long address = row[0] + random.nextLong(row[1] - row[0] + 1);
      addresses[i] =
          (address >>> 24) + "." + (address >>> 16 & 255) + "." + (address >>> 8 & 255) + "."
              + (address & 255);
    }
    return addresses;
  }

  private static long value(String dotted) {
    long value = 0;
    for (String number : dotted.split("\\.")) {
      value = value << 8 | Integer.parseInt(number);
    }
    return value;
  }

  interface Form {
    // Answers every address; returns something of the answers, so that the
    // work is not left out.
    long run(String[] addresses);
  }

  // The median time of each form over `repeat` rounds, in ns per address;
  // each round runs every form once, in turn, so that a change of the
  // machine's load falls on all of them alike. A full collection before
  // each, untimed, so that no form pays for the garbage of the one before
  // (JNA's, above all: its collection would otherwise run, concurrently,
  // during the next form).
  private static double[] medianNs(List<Form> forms, String[] addresses, int repeat, long[] sink) {
    double[][] times = new double[forms.size()][repeat];
    for (int r = 0; r < repeat; ++r) {
      for (int f = 0; f < forms.size(); ++f) {
        System.gc();
        long start = System.nanoTime();
        sink[0] += forms.get(f).run(addresses);
        times[f][r] = (System.nanoTime() - start) / (double) addresses.length;
      }
    }
    double[] medians = new double[forms.size()];
    for (int f = 0; f < forms.size(); ++f) {
      Arrays.sort(times[f]);
      medians[f] = times[f][repeat / 2];
    }
    return medians;
  }

  public static void main(String[] args) throws IOException {
    if (args.length < 2 || args[0].startsWith("-") || args.length % 2 != 0) {
      System.err.println("usage: JavaLookup CAPI DATA [--count N] [--repeat R]");
      System.exit(2);
    }
    int count = 1_000_000;
    int repeat = 5;
    for (int i = 2; i + 1 < args.length; i += 2) {
      switch (args[i]) {
        case "--count" -> count = Integer.parseInt(args[i + 1]);
        case "--repeat" -> repeat = Integer.parseInt(args[i + 1]);
        default -> {
          System.err.println("JavaLookup: unknown option " + args[i]);
          System.exit(2);
        }
      }
    }
    CInterface c = Native.load(args[0], CInterface.class);
    String[] addresses = china(Path.of(args[1]), count);

    // The forms agree: the package's two on every address, JNA on the
    // first 100,000.
    Answer answer = new Answer();
    Location[] many = Vantelric.lookupMany(addresses);
    for (int i = 0; i < addresses.length; ++i) {
      Location jni = Vantelric.lookup(addresses[i]);
      if (jni != many[i] || i < 100_000 && !jni.equals(jnaLookup(c, answer, addresses[i]))) {
        throw new IllegalStateException("the forms differ on " + addresses[i]);
      }
    }

    Form lookup =
        list -> {
          long found = 0;
          for (String text : list) {
            found += Vantelric.lookup(text).city().length();
          }
          return found;
        };
    Form lookupMany = list -> Vantelric.lookupMany(list).length;
    // The same list in calls of 8,192 texts, cut beforehand: each call's
    // array of results stays small and young.
    String[][] slices = new String[(addresses.length + SLICE - 1) / SLICE][];
    for (int i = 0; i < slices.length; ++i) {
      slices[i] = Arrays.copyOfRange(addresses, i * SLICE, Math.min(addresses.length, (i + 1) * SLICE));
    }
    Form lookupManySliced =
        list -> {
          long found = 0;
          for (String[] slice : slices) {
            found += Vantelric.lookupMany(slice).length;
          }
          return found;
        };
    Form jna =
        list -> {
          long found = 0;
          Answer reused = new Answer();
          for (String text : list) {
            found += jnaLookup(c, reused, text).city().length();
          }
          return found;
        };
    long[] sink = new long[1];
    String[] warmUp = Arrays.copyOf(addresses, Math.min(addresses.length, 200_000));
    List<Form> forms = List.of(lookup, lookupMany, lookupManySliced, jna);
    for (Form form : forms) {
      form.run(warmUp);
    }
    double[] ns = medianNs(forms, addresses, repeat, sink);
    System.out.printf(
        "%,d addresses (china), median of %d runs, ns per address:%n", addresses.length, repeat);
    System.out.printf("  Vantelric.lookup, a loop                %8.1f%n", ns[0]);
    System.out.printf("  Vantelric.lookupMany, one call          %8.1f%n", ns[1]);
    System.out.printf("  Vantelric.lookupMany, calls of %,d   %8.1f%n", SLICE, ns[2]);
    System.out.printf("  JNA vantelric_lookup, a loop            %8.1f%n", ns[3]);
    System.out.printf(
        "JNA against lookup %.1fx, against lookupMany %.1fx and %.1fx  (%d)%n",
        ns[3] / ns[0], ns[3] / ns[1], ns[3] / ns[2], sink[0] & 1);
  }
}
