// The driver file: its format round trip, every check of its contents, and
// loading it from the file system whatever stands at its path.
#include "platform/graphics/driver_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/graphics/crc32.h"

namespace barchart::platform {
namespace {

// Checks the driver format in memory first, then loading from real paths. The format tests start
// from one valid serialized driver, damage a single field and expect the parser to refuse it; most
// damage is followed by a new checksum, since a stale one would hide whether the field itself is
// checked. The loading tests write such bytes into a temporary directory made for each test and
// tell two failures apart: missing, for a path that can't be opened as a regular read-write file,
// and invalid, for a file whose contents are refused.
std::vector<std::uint8_t> GoodDriver() { return SerializeDriver(kStandardPalette, DefaultFont()); }

// Stores v lowest byte first, the byte order of the driver's 32-bit fields: 100 becomes 64 00 00
// 00 in hex. The caller must leave four bytes from at onwards, as nothing here grows the vector.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Recomputes the checksum, so that only the field under test is wrong.
void Reseal(std::vector<std::uint8_t>& b) {
  // The checksum covers everything before the last four bytes, so this has to run after the edit
  // and after any change of size.
  Put32(b, b.size() - 4, Crc32(std::span<const std::uint8_t>(b).first(b.size() - 4)));
}

TEST(DriverFormat, RoundTripsPaletteAndFont) {
  Palette palette = kStandardPalette;
  palette[3] = {1, 2, 3};
  Font font = DefaultFont();
  // Both this glyph and palette entry 3 differ from the built-in data, so a parser that returned
  // the defaults instead of the file's contents would fail here.
  font[0xC4] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  const auto parsed = ParseDriver(SerializeDriver(palette, font));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->palette, palette);
  EXPECT_EQ(parsed->font, font);
}

TEST(DriverFormat, Crc32IsTheStandardOne) {
  const std::string check = "123456789";
  // The explicit size keeps the string's terminating zero out of the sum; the expected value is
  // the well-known CRC-32 result for these nine digits.
  EXPECT_EQ(Crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
}

TEST(DriverFormat, RejectsEveryMalformedField) {
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  struct Case {
    const char* name;
    Edit edit;
  } const cases[] = {
      {"wrong magic",
       [](auto& b) {
         b[0] = 'X';
         Reseal(b);
       }},
      {"newer version",
       [](auto& b) {
         b[8] = 2;
         Reseal(b);
       }},
      {"header length",
       [](auto& b) {
         b[10] = 44;
         Reseal(b);
       }},
      {"file length larger",
       [](auto& b) {
         // The recorded length is now one more than the real size, while the checksum still
         // matches the bytes present.
         Put32(b, 12, static_cast<std::uint32_t>(b.size() + 1));
         Reseal(b);
       }},
      {"file length smaller",
       [](auto& b) {
         Put32(b, 12, 100);
         Reseal(b);
       }},
      {"other driver name",
       [](auto& b) {
         b[16] = 'C';
         Reseal(b);
       }},
      {"name not padded with zeros",
       [](auto& b) {
         // The name field runs from byte 16 to byte 23, so this spoils only its last padding byte.
         b[23] = ' ';
         Reseal(b);
       }},
      {"palette length",
       [](auto& b) {
         Put32(b, 28, 47);
         Reseal(b);
       }},
      {"palette inside the header",
       [](auto& b) {
         // The last header field, the font length, occupies bytes 36 to 39, so a palette starting
         // at 39 would overlap it by one byte.
         Put32(b, 24, 39);
         Reseal(b);
       }},
      {"palette over the checksum",
       [](auto& b) {
         // A palette of 48 bytes placed here would end one byte inside the checksum, which makes
         // this the smallest possible overrun.
         Put32(b, 24, static_cast<std::uint32_t>(b.size() - 4 - 47));
         Reseal(b);
       }},
      {"font length",
       [](auto& b) {
         Put32(b, 36, 2047);
         Reseal(b);
       }},
      {"font offset past the end",
       [](auto& b) {
         // In 32-bit arithmetic this offset plus 2048 wraps to 2032, which lies inside the file,
         // so a bounds check on the plain sum would accept it.
         Put32(b, 32, 0xFFFFFFF0u);
         Reseal(b);
       }},
      {"font offset wrapping around",
       [](auto& b) {
         // This offset is 0xFFFFF800, and adding 2048 gives exactly 2^32, which wraps to 0 in 32
         // bits.
         Put32(b, 32, 0xFFFFFFFFu - 2047);
         Reseal(b);
       }},
      {"checksum", [](auto& b) { b.back() ^= 1; }},
      {"cut short by a byte", [](auto& b) { b.pop_back(); }},
      {"cut short, resealed",
       [](auto& b) {
         b.resize(b.size() - 100);
         // Length and checksum are both made to agree with the shorter file, so only the ranges of
         // the palette and font can give the cut away.
         Put32(b, 12, static_cast<std::uint32_t>(b.size()));
         Reseal(b);
       }},
      {"one byte too many", [](auto& b) { b.push_back(0); }},
      {"header only", [](auto& b) { b.resize(44); }},
      {"empty", [](auto& b) { b.clear(); }},
  };
  for (const auto& c : cases) {
    auto bytes = GoodDriver();
    c.edit(bytes);
    EXPECT_FALSE(ParseDriver(bytes).has_value()) << c.name;
  }
}

TEST(DriverFormat, AnyFlippedBitIsCaught) {
  const auto good = GoodDriver();
  // One bit per byte is flipped, its position moving with the index: bit 0 in byte 0, bit 1 in
  // byte 9. There is no reseal, and a CRC-32 detects every single-bit error.
  for (std::size_t i = 0; i < good.size(); ++i) {
    auto bytes = good;
    bytes[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
    ASSERT_FALSE(ParseDriver(bytes).has_value()) << "byte " << i;
  }
}

// ------------------------------------------------------------- Loading

class DriverFileLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/barchart_driver_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  // remove_all deletes symlinks themselves without following them, so the looping and dangling
  // links made below are cleaned up too.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // Creates or overwrites the file and returns its path. The checks are EXPECT because gtest's
  // ASSERT macros can't be used in a function that returns a value. An empty vector gives an
  // existing file of length zero.
  std::string Write(const char* name, const std::vector<std::uint8_t>& bytes) const {
    std::string path = Path(name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    return path;
  }

  std::string dir_;
};

TEST_F(DriverFileLoad, AGoodFileGivesItsPaletteAndFont) {
  const DriverLoad load = LoadDriverFile(Write("EGAVGA.DRV", GoodDriver()));
  EXPECT_EQ(load.result, DriverLoadResult::kOk);
  EXPECT_EQ(load.data.palette, kStandardPalette);
  EXPECT_EQ(load.data.font, DefaultFont());
}

TEST_F(DriverFileLoad, WhatCannotBeOpenedAsAFileIsNotFound) {
  alarm(10);  // a FIFO that blocked the open would hang here
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string loop = Path("loop");
  // The link points to itself, so resolving it fails however often it is followed.
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  const std::string dangling = Path("dangling");
  ASSERT_EQ(::symlink(Path("nothing").c_str(), dangling.c_str()), 0);
  const std::string sub = Path("dir");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);

  // /dev/null can be opened for reading and writing, so a successful open is not enough: the
  // loader has to refuse what isn't a regular file.
  for (const std::string& path :
       {Path("missing"), sub, fifo, loop, dangling, std::string("/dev/null"), std::string("")}) {
    EXPECT_EQ(LoadDriverFile(path).result, DriverLoadResult::kMissing) << path;
  }
  // Cancels the pending alarm, which would otherwise kill the process during a later test.
  alarm(0);
}

TEST_F(DriverFileLoad, BadContentsAreAnInvalidDriver) {
  auto truncated = GoodDriver();
  truncated.resize(1000);
  auto trailing = GoodDriver();
  trailing.resize(trailing.size() + 10, 0);
  auto magic = GoodDriver();
  magic[1] ^= 0xFF;
  // The empty file exists and opens, so it counts as invalid and not as missing. The magic case is
  // not resealed, so its checksum is wrong as well.
  for (const auto& [name, bytes] : {std::pair{"truncated", truncated},
                                    {"trailing", trailing},
                                    {"magic", magic},
                                    {"empty", std::vector<std::uint8_t>{}}}) {
    EXPECT_EQ(LoadDriverFile(Write(name, bytes)).result, DriverLoadResult::kInvalid) << name;
  }
}

// A file far larger than a driver is never read whole: a sparse 2 GB file
// (no disk used) that starts with a good driver is still rejected.
TEST_F(DriverFileLoad, AHugeFileIsAnInvalidDriver) {
  const std::string path = Write("huge", GoodDriver());
  // The LL suffix makes the product 64-bit; 2147483648 is one more than a 32-bit int can hold.
  ASSERT_EQ(::truncate(path.c_str(), 2LL * 1024 * 1024 * 1024), 0);
  EXPECT_EQ(LoadDriverFile(path).result, DriverLoadResult::kInvalid);
}

TEST_F(DriverFileLoad, ASymlinkToAGoodFileIsFollowed) {
  const std::string target = Write("real", GoodDriver());
  const std::string link = Path("EGAVGA.DRV");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(LoadDriverFile(link).result, DriverLoadResult::kOk);
}

// The file is opened for reading and writing: a read-only one counts as
// missing. Root may write anything, so the load runs as 'nobody' then.
TEST_F(DriverFileLoad, AReadOnlyFileIsNotFound) {
  const std::string readOnly = Write("readonly", GoodDriver());
  const std::string writable = Write("writable", GoodDriver());
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  // Set explicitly because the umask limits the mode given at creation, and 'nobody' reaches this
  // file only through the permissions for others.
  ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
  // mkdtemp creates the directory with mode 0700. Without this, 'nobody' could not enter it and
  // even the writable file would count as missing.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);

  if (::geteuid() != 0) {
    EXPECT_EQ(LoadDriverFile(readOnly).result, DriverLoadResult::kMissing);
    EXPECT_EQ(LoadDriverFile(writable).result, DriverLoadResult::kOk);
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "running as root and there is no user 'nobody' to drop to";

  // The child reports both results in its exit code: 10 * read-only + writable.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, so it never returns into gtest to run further
  // tests or flush output buffers copied from the parent.
  if (child == 0) {
    // Groups go first and the user ID last, because a process that has given up root may no longer
    // change its groups. Setting the real, effective and saved IDs together leaves no way back to
    // root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
        ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0) {
      ::_exit(99);
    }
    // The two results can be told apart in the exit code only while the enum values stay below 10,
    // and 99 is taken by the failed privilege drop.
    const int ro = static_cast<int>(LoadDriverFile(readOnly).result);
    const int rw = static_cast<int>(LoadDriverFile(writable).result);
    ::_exit(10 * ro + rw);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to decode, so that case fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "could not drop root privileges to 'nobody'";
  EXPECT_EQ(WEXITSTATUS(status),
            10 * static_cast<int>(DriverLoadResult::kMissing) + static_cast<int>(DriverLoadResult::kOk));
}

// A file rewritten and cut short while it is being loaded gives either the
// good driver or an invalid one, never anything in between.
TEST_F(DriverFileLoad, AFileChangingWhileReadGivesAGoodDriverOrNone) {
  const auto good = GoodDriver();
  const std::string path = Write("EGAVGA.DRV", good);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    std::size_t cut = 0;
    while (!stop) {
      // The file is cut and refilled in place, never replaced or removed, so the path stays valid
      // and a failed load must be invalid, not missing. The bytes written are the same each time;
      // what varies is how much of the file is there when the loader reads it.
      const bool ok = ::ftruncate(fd, static_cast<off_t>(cut)) == 0 &&
                      ::pwrite(fd, good.data(), good.size(), 0) == static_cast<ssize_t>(good.size());
      if (!ok) break;
      // The cut moves on by 37 bytes a round and wraps at the file size, so the cuts fall in the
      // header as well as in the data.
      cut = (cut + 37) % good.size();
    }
    ::close(fd);
  });
  // How the loads split between the two counts depends on thread timing, so no minimum is expected
  // of either.
  int loaded = 0, rejected = 0;
  for (int i = 0; i < 3000; ++i) {
    const DriverLoad load = LoadDriverFile(path);
    if (load.result == DriverLoadResult::kOk) {
      ++loaded;
      ASSERT_EQ(load.data.font, DefaultFont());
    } else {
      ++rejected;
      ASSERT_EQ(load.result, DriverLoadResult::kInvalid);
    }
  }
  // The writer loops until it sees this flag, so it must be set before the join.
  stop = true;
  writer.join();
  EXPECT_EQ(loaded + rejected, 3000);
}

}  // namespace
}  // namespace barchart::platform
