package vantelric;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

/**
 * Many threads at once, from the first lookup of the JVM on, so that they
 * race to load the library and to make each shared Location: every thread
 * must get the command's answers and, for equal answers, one object. Run in
 * a JVM of its own (java/src/test/CMakeLists.txt), before any other lookup.
 */
class ThreadsTest {
  private static final int THREADS = 8;

  // What one thread got: lookup's, lookupMany's and lookupRange's answers.
  private record Got(Location[] one, Location[] many, Range[] ranges) {}

  private static Location lookupOrNull(String text) {
    try {
      return Vantelric.lookup(text);
    } catch (IllegalArgumentException notAnAddress) {
      return null;
    }
  }

  private static Range rangeOrNull(String text) {
    try {
      return Vantelric.lookupRange(text);
    } catch (IllegalArgumentException notAnAddress) {
      return null;
    }
  }

  @Test
  void threadsGetTheCommandsAnswersAndOneObjectPerAnswer() throws Exception {
    List<String> texts = Fixtures.texts(20_000, 20240504);
    List<Fixtures.CommandRow> command = Fixtures.commandRows(texts);
    CyclicBarrier start = new CyclicBarrier(THREADS);
    ExecutorService pool = Executors.newFixedThreadPool(THREADS);
    List<Future<Got>> futures = new ArrayList<>();
    for (int t = 0; t < THREADS; ++t) {
      long seed = t;
      futures.add(
          pool.submit(
              () -> {
                // Each thread in an order of its own.
                List<Integer> order = new ArrayList<>();
                for (int i = 0; i < texts.size(); ++i) {
                  order.add(i);
                }
                Collections.shuffle(order, new Random(seed));
                Location[] one = new Location[texts.size()];
                Range[] ranges = new Range[texts.size()];
                start.await();
                for (int i : order) {
                  one[i] = lookupOrNull(texts.get(i));
                  if (i % 5 == 0) {
                    ranges[i] = rangeOrNull(texts.get(i));
                  }
                }
                Location[] many = Vantelric.lookupMany(texts.toArray(new String[0]));
                return new Got(one, many, ranges);
              }));
    }
    List<Got> got = new ArrayList<>();
    for (Future<Got> future : futures) {
      got.add(future.get());
    }
    pool.shutdown();

    for (int i = 0; i < texts.size(); ++i) {
      String text = texts.get(i);
      Fixtures.CommandRow row = command.get(i);
      Location first = got.get(0).one()[i];
      if (row.kind() == Fixtures.Kind.NOT_AN_ADDRESS) {
        assertNull(first, text);
      } else {
        assertNotNull(first, text);
        assertEquals(new Location(row.region(), row.city(), row.carrier()), first, text);
      }
      for (Got thread : got) {
        assertSame(first, thread.one()[i], text);
        assertSame(first, thread.many()[i], text);
        if (thread.ranges()[i] != null) {
          assertSame(first, thread.ranges()[i].location(), text);
          assertEquals(got.get(0).ranges()[i], thread.ranges()[i], text);
        }
      }
    }
  }
}
