package vantelric;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;

/**
 * Loads the native library of {@link Vantelric}, {@code libvantelric_jni},
 * which carries the C interface inside itself.
 *
 * <p>The jar carries the library for its platform as the resource {@code
 * vantelric/native/PLATFORM/libvantelric_jni.so} (PLATFORM such as {@code
 * linux-x86_64}). It is copied into a new folder that only this user may
 * enter, made in {@code java.io.tmpdir}, loaded from there, and the copy and
 * its folder are deleted at once (a loaded library needs no file on Linux),
 * or when the JVM exits where the system keeps a loaded file. Where the jar
 * has no library for the platform, or it cannot be loaded so (a {@code
 * java.io.tmpdir} mounted noexec, say), the library is looked for on {@code
 * java.library.path}.
 */
final class NativeLibrary {
  static final String NAME = "vantelric_jni";

  private NativeLibrary() {}

  /** The platform's name in the jar: the system and the processor. */
  static String platform() {
    String system = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
    String processor = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
    if (system.startsWith("linux")) {
      system = "linux";
    } else if (system.startsWith("mac")) {
      system = "macos";
    } else if (system.startsWith("windows")) {
      system = "windows";
    }
    if (processor.equals("amd64") || processor.equals("x86-64")) {
      processor = "x86_64";
    } else if (processor.equals("arm64")) {
      processor = "aarch64";
    }
    return system + "-" + processor;
  }

  /** The resource that holds the library in the jar. */
  static String resource() {
    return "native/" + platform() + "/" + System.mapLibraryName(NAME);
  }

  static void load() {
    Throwable fromJar;
    try (InputStream library = NativeLibrary.class.getResourceAsStream(resource())) {
      if (library != null) {
        loadCopy(library);
        return;
      }
      fromJar = null;
    } catch (IOException | UnsatisfiedLinkError | SecurityException failure) {
      fromJar = failure;
    }
    try {
      System.loadLibrary(NAME);
    } catch (UnsatisfiedLinkError failure) {
      UnsatisfiedLinkError error =
          new UnsatisfiedLinkError(
              "vantelric: cannot load its native library "
                  + System.mapLibraryName(NAME)
                  + (fromJar != null
                      ? " from the jar (" + fromJar + ")"
                      : ": the jar has none for " + platform())
                  + ", nor from java.library.path ("
                  + failure.getMessage()
                  + "); set java.io.tmpdir to a folder where libraries may be loaded,"
                  + " or -Djava.library.path to the folder of "
                  + System.mapLibraryName(NAME));
      if (fromJar != null) {
        error.addSuppressed(fromJar);
      }
      error.addSuppressed(failure);
      throw error;
    }
  }

  private static void loadCopy(InputStream library) throws IOException {
    // Owner-only on POSIX systems, and new: no other user can put a file in
    // it or swap the copy.
    Path folder = Files.createTempDirectory("vantelric-");
    Path copy = folder.resolve(System.mapLibraryName(NAME));
    try {
      Files.copy(library, copy);
      System.load(copy.toAbsolutePath().toString());
    } finally {
      // Files registered later are deleted earlier at exit.
      if (!removed(copy)) {
        folder.toFile().deleteOnExit();
        copy.toFile().deleteOnExit();
      } else if (!removed(folder)) {
        folder.toFile().deleteOnExit();
      }
    }
  }

  private static boolean removed(Path path) {
    try {
      Files.deleteIfExists(path);
      return true;
    } catch (IOException | SecurityException kept) {
      return false;
    }
  }
}
