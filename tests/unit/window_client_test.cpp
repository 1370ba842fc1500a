// The program's side of the window's process: the messages both ways, the
// picture file, and the process taken as dead on anything out of place
// (killed and waited for), its closing once shown counted as a key.
#include "platform/displays/window/window_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/console/terminal/clock.h"
#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/window/window_protocol.h"

namespace barchart::platform {
namespace {

namespace wp = window_protocol;

// Stands for a Break in the same list as the keys, so that one comparison also checks where the
// Break came among them.
constexpr Key kBreakSeen{0xFF, 0xFF};

class KeyList : public KeySink {
 public:
  void OnKey(Key key) override { keys.push_back(key); }
  void OnBreak() override { keys.push_back(kBreakSeen); }
  void OnDeviceAttributes(const DeviceAttributes&) override {}
  void OnPixelSize(const PixelSizeReport&) override {}
  std::vector<Key> keys;
};

class NoTerminal : public TerminalWriter {
 public:
  void WriteBytes(std::string_view) override { ADD_FAILURE() << "written to the terminal"; }
  void Flush() override {}
  TerminalSize Size() const override { return {}; }
  bool TrueColour() const override { return true; }
  void SetCutEnd(std::string_view) override {}
};

// Builds a message without Encode, so that the tests can send bytes that Encode would not give.
wp::Message Bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }

// The bytes after the first count as much as the first: Bytes(2, 0, 0, 9) must be refused as a
// command, not read with its last byte ignored.
TEST(WindowProtocol, MessagesReadBackAndAnythingElseIsNoMessage) {
  for (const wp::ReportMessage& report :
       {wp::ReportMessage{wp::Report::kReady, {}}, wp::ReportMessage{wp::Report::kKey, Key{'x', 0}},
        wp::ReportMessage{wp::Report::kKey, Key{0, 0x48}}, wp::ReportMessage{wp::Report::kClosed, {}}}) {
    const auto back = wp::DecodeReport(wp::Encode(report));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->report, report.report);
    EXPECT_EQ(back->key, report.key);
  }
  EXPECT_EQ(wp::DecodeCommand(wp::Encode(wp::Command::kShow)), wp::Command::kShow);
  for (const wp::Message& bad : {Bytes(0, 0, 0, 0), Bytes(7, 0, 0, 0), Bytes(0xFF, 0, 0, 0), Bytes(1, 'x', 0, 0),
                                 Bytes(6, 0, 1, 0), Bytes(4, 'x', 0, 1)})
    EXPECT_FALSE(wp::DecodeReport(bad)) << int{bad[0]} << " " << int{bad[1]} << " " << int{bad[2]};
  for (const wp::Message& bad : {Bytes(0, 0, 0, 0), Bytes(3, 0, 0, 0), Bytes(1, 1, 0, 0), Bytes(2, 0, 0, 9)})
    EXPECT_FALSE(wp::DecodeCommand(bad)) << int{bad[0]};
}

// The file is the palette, three bytes to a colour, then one byte to a pixel. Pixel (0, 0) is
// therefore at kPaletteBytes and pixel (639, 479) is the last byte; the blue of colour 9 is at 9 *
// 3 + 2 = 29.
TEST(WindowProtocol, ThePictureFileReadsBackOnlyAtItsSizeAndWithColoursOnly) {
  Framebuffer picture;
  picture.Set(639, 479, 15);
  picture.Set(0, 0, 9);
  const int fd = wp::MakePictureFile();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(wp::WritePicture(fd, picture, kStandardPalette));
  std::vector<std::uint8_t> out(wp::kPictureBytes);
  // The span's size is part of its type, so the vector must hold exactly kPictureBytes.
  const std::span<std::uint8_t, wp::kPictureBytes> span(out.data(), out.size());
  ASSERT_TRUE(wp::ReadPicture(fd, span));
  EXPECT_EQ(out[wp::kPaletteBytes], 9);
  EXPECT_EQ(out.back(), 15);
  EXPECT_EQ(out[9 * 3 + 2], 0xFF);  // light blue's blue

  const std::uint8_t no_colour = 16;
  // Pixel 5 becomes 16, the first value past the sixteen colours 0 to 15.
  ASSERT_EQ(pwrite(fd, &no_colour, 1, static_cast<off_t>(wp::kPaletteBytes + 5)), 1);
  EXPECT_FALSE(wp::ReadPicture(fd, span)) << "an index that is no colour";
  for (const off_t size :
       {off_t{0}, static_cast<off_t>(wp::kPictureBytes - 1), static_cast<off_t>(wp::kPictureBytes + 1)}) {
    // Cutting to 0 first also wipes the 16 written above. The later sizes grow the file with
    // zeroes, which are valid colours, so those files are refused for their size alone.
    ASSERT_EQ(ftruncate(fd, size), 0);
    EXPECT_FALSE(wp::ReadPicture(fd, span)) << "a file of " << size << " bytes";
  }
  close(fd);
}

// The one send and the one receive, over a pipe whose ends the test holds.
class MessagePipe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  void TearDown() override {
    for (int& fd : ends_) CloseEnd(fd);
  }
  static void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int& Read() { return ends_[0]; }
  int& Write() { return ends_[1]; }

  int ends_[2] = {-1, -1};
  wp::MessageReader reader_;
};

TEST_F(MessagePipe, AMessageSplitIsPendingUntilWholeAndAnEndIsTold) {
  const wp::Message ready = wp::Encode(wp::ReportMessage{wp::Report::kReady, {}});
  EXPECT_EQ(reader_.Receive(Read()).is, wp::Received::Is::kPending);
  ASSERT_EQ(write(Write(), ready.data(), 1), 1);
  EXPECT_EQ(reader_.Receive(Read()).is, wp::Received::Is::kPending);
  ASSERT_EQ(write(Write(), ready.data() + 1, 3), 3);
  ASSERT_TRUE(wp::Send(Write(), ready, wp::kNoBound));
  for (int twice = 0; twice < 2; ++twice) {
    const wp::Received received = reader_.Receive(Read());
    ASSERT_EQ(received.is, wp::Received::Is::kMessage);
    EXPECT_EQ(received.message, ready);
  }
  // Bytes that are no message come as they are, for the decoding to refuse.
  ASSERT_TRUE(wp::Send(Write(), Bytes(9, 9, 9, 9), wp::kNoBound));
  const wp::Received malformed = reader_.Receive(Read());
  ASSERT_EQ(malformed.is, wp::Received::Is::kMessage);
  EXPECT_FALSE(wp::DecodeReport(malformed.message));
  CloseEnd(Write());
  EXPECT_EQ(reader_.Receive(Read()).is, wp::Received::Is::kEnded);
}

TEST_F(MessagePipe, AMessageCutByThePeersEndIsCut) {
  ASSERT_EQ(write(Write(), "\x01\x00", 2), 2);
  CloseEnd(Write());
  EXPECT_EQ(reader_.Receive(Read()).is, wp::Received::Is::kCut);
}

TEST_F(MessagePipe, ASendFailsWhereThePeerIsGoneOrTheBoundPassesOnAFullPipe) {
  const wp::Message show = wp::Encode(wp::Command::kShow);
  while (write(Write(), show.data(), show.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  EXPECT_FALSE(wp::Send(Write(), show, MonotonicMs() + 20)) << "a full pipe nobody reads";
  // A reader that comes within the bound lets the message through whole.
  std::thread drain([&] {
    std::array<std::uint8_t, 4096> bytes{};
    struct pollfd polled {
      Read(), POLLIN, 0
    };
    while (poll(&polled, 1, 10000) == 1 && read(Read(), bytes.data(), bytes.size()) > 0) {
    }
  });
  EXPECT_TRUE(wp::Send(Write(), show, MonotonicMs() + 10000));
  CloseEnd(Write());
  drain.join();
  CloseEnd(Read());
  ASSERT_EQ(pipe2(ends_, O_CLOEXEC), 0);
  CloseEnd(Read());
  EXPECT_FALSE(wp::Send(Write(), show, wp::kNoBound)) << "the peer gone";
}

// A process ended is reaped, whether it goes by itself within the grace or
// must be killed: no zombie is left, and a grace is not waited out once it
// has gone.
TEST(EndProcess, ItIsReapedWhetherItGoesByItselfOrIsKilled) {
  for (const bool goes_by_itself : {false, true}) {
    SCOPED_TRACE(goes_by_itself ? "goes by itself" : "killed");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!goes_by_itself) pause();
      _exit(0);
    }
    const std::uint64_t grace_ms = goes_by_itself ? 60000 : 0;
    const std::uint64_t start = MonotonicMs();
    EXPECT_TRUE(wp::EndProcess(pid, grace_ms));
    EXPECT_LT(MonotonicMs() - start, 30000U) << "the grace was waited out";
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// A window's process stood in for by a child that only waits to be killed;
// the test speaks for it on the pipes.
class FakeWindowProcess : public ::testing::Test {
 protected:
  // Also called by a test itself to start afresh with a new child and new pipes; sink_ is not
  // emptied here. SIGPIPE is ignored so that writing to a pipe whose reader is gone gives an error
  // instead of ending the test program.
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    // Forked before the pipes are made: their ends are the test's alone.
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      pause();
      // _exit leaves without running the test program's exit handlers in the child.
      _exit(0);
    }
    int commands[2];
    int reports[2];
    // Commands are read by the test and reports are written by it; the other two ends go to
    // WindowProcess. Reports are non-blocking so that Take can return when nothing was said. 1000
    // is the start time from which ReadyDue counts.
    ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(reports, O_CLOEXEC | O_NONBLOCK), 0);
    commands_ = commands[0];
    reports_ = reports[1];
    process_ = std::make_unique<WindowProcess>(pid_, commands[1], reports[0], wp::MakePictureFile(), 1000);
  }
  void TearDown() override {
    process_.reset();
    close(commands_);
    close(reports_);
  }

  // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
  void Say(const wp::Message& message) { ASSERT_EQ(write(reports_, message.data(), message.size()), 4); }
  void Say(wp::Report report, Key key = {}) { Say(wp::Encode(wp::ReportMessage{report, key})); }
  // The commands pipe blocks, so call this only once a command has been sent, or the test hangs.
  // Bytes that are no command come back as Command{}, for the caller's comparison to catch.
  wp::Command Heard() {
    wp::Message message{};
    EXPECT_EQ(read(commands_, message.data(), message.size()), 4);
    return wp::DecodeCommand(message).value_or(wp::Command{});
  }
  // Ready, and the picture shown.
  void Shown() {
    // The order matters: Ready must be taken before the picture is sent, and kShown is said only
    // after the command was heard. A kShown out of its place ends the process, as a test below
    // checks.
    Say(wp::Report::kReady);
    ASSERT_TRUE(process_->Take(sink_));
    ASSERT_TRUE(process_->SendPicture(Framebuffer{}, kStandardPalette));
    ASSERT_EQ(Heard(), wp::Command::kShow);
    EXPECT_FALSE(process_->Take(sink_)) << "the wait for the picture ended with nothing said";
    Say(wp::Report::kShown);
    ASSERT_TRUE(process_->Take(sink_));
    ASSERT_TRUE(process_->PictureShown());
  }
  // The stand-in was killed and waited for: no zombie is left.
  void ExpectEnded() {
    EXPECT_FALSE(process_->Running());
    // waitpid would give 0 for a child still running and its pid for a zombie; -1 with ECHILD
    // means it was already waited for.
    EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  int reports_ = -1;
  std::unique_ptr<WindowProcess> process_;
  KeyList sink_;
};

// Take must keep the first two bytes until the other two arrive: half a message is neither an
// event nor a malformed one.
TEST_F(FakeWindowProcess, ReadySplitAcrossReadsIsReady) {
  EXPECT_EQ(process_->ReadyDue(), 1000 + WindowProcess::kReadyBoundMs);
  EXPECT_FALSE(process_->Take(sink_));
  const wp::Message ready = wp::Encode(wp::ReportMessage{wp::Report::kReady, {}});
  ASSERT_EQ(write(reports_, ready.data(), 2), 2);
  EXPECT_FALSE(process_->Take(sink_));
  ASSERT_EQ(write(reports_, ready.data() + 2, 2), 2);
  EXPECT_TRUE(process_->Take(sink_));
  EXPECT_TRUE(process_->Ready());
  EXPECT_TRUE(process_->Running());
}

// Whatever has no place is the process's death: it is killed, and before
// the window was shown no key comes of it.
TEST_F(FakeWindowProcess, AMalformedOrMisplacedMessageBeforeTheChartIsDeathWithoutAKey) {
  const std::vector<wp::Message> cases = {Bytes(9, 0, 0, 0), Bytes(1, 0, 0, 1),
                                          wp::Encode(wp::ReportMessage{wp::Report::kKey, Key{'x', 0}}),
                                          wp::Encode(wp::ReportMessage{wp::Report::kShown, {}})};
  for (const wp::Message& message : cases) {
    SCOPED_TRACE(int{message[0]});
    // A refused message ends the process, so a new one is needed for the next case. The keys
    // gather in sink_ over the cases, so the check for none covers the earlier ones too.
    TearDown();
    SetUp();
    Say(message);
    // Take answers true for the process's end as well as for Ready, so callers must ask Running to
    // tell them apart.
    EXPECT_TRUE(process_->Take(sink_));
    ExpectEnded();
    EXPECT_TRUE(sink_.keys.empty());
  }
}

// The end is told twice, by kClosed and then by the closed pipe, yet ScanKey(0) may come only
// once.
TEST_F(FakeWindowProcess, OnceShownItsKeysComeAndItsEndIsTheClosingKeyOnce) {
  Shown();
  Say(wp::Report::kKey, Key{'x', 0});
  Say(wp::Report::kBreak);
  Say(wp::Report::kClosed);
  process_->Take(sink_);
  close(reports_);
  // Keeps TearDown from closing a descriptor number that may since have been given to something
  // else.
  reports_ = -1;
  process_->Take(sink_);
  ExpectEnded();
  EXPECT_EQ(sink_.keys, (std::vector<Key>{Key{'x', 0}, kBreakSeen, ScanKey(0)}));
}

// The last byte, 7, spoils the message, so 'x' must not come as a key; the closing key comes in
// its place.
TEST_F(FakeWindowProcess, AMalformedMessageOnceShownIsTheWindowClosed) {
  Shown();
  Say(Bytes(4, 'x', 0, 7));
  process_->Take(sink_);
  ExpectEnded();
  EXPECT_EQ(sink_.keys, (std::vector<Key>{ScanKey(0)}));
}

// The wait is a callback, so the bound passes without real time: it notes the time asked for and
// answers false. process_ is empty once moved, which is why ExpectEnded, which uses it, cannot be
// called here.
TEST_F(FakeWindowProcess, NoReadyByTheBoundIsNoWindowAndTheProcessEnded) {
  std::uint64_t waited_until = 0;
  NoTerminal terminal;
  auto display = MakeWindowDisplay(std::move(process_), terminal, [&](SideWait&, std::uint64_t until_ms) {
    waited_until = until_ms;
    return false;  // the bound passed
  });
  EXPECT_EQ(display, nullptr);
  EXPECT_EQ(waited_until, 1000 + WindowProcess::kReadyBoundMs);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), -1) << "the process was not waited for";
}

// The real window's process, started where no desktop answers: it ends
// before it is ready, and nothing is left of it.
TEST(WindowProcessStart, WithoutADesktopTheProcessEndsAndIsWaitedFor) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::unique_ptr<WindowProcess> process = StartWindowProcess();
  ASSERT_NE(process, nullptr);
  KeyList sink;
  // Take does not wait, so poll does, for at most ten seconds a round. The pipe's closing wakes it
  // too, which is how an early end is noticed.
  while (!process->Take(sink)) {
    struct pollfd polled {
      process->Fd(), POLLIN, 0
    };
    ASSERT_EQ(poll(&polled, 1, 10000), 1) << "the process neither ended nor got ready";
  }
  EXPECT_FALSE(process->Running());
  // Asks about any child, so it also relies on the tests run before it having left none.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace barchart::platform
