#include "platform/displays/display_choice.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/operations.h"
#include "platform/console/output/escapes.h"
#include "platform/console/runtime.h"
#include "platform/displays/console_pixels/console_pixels.h"
#include "platform/displays/console_pixels/virtual_console.h"
#include "platform/displays/display_order.h"
#include "platform/displays/encoders.h"
#include "platform/displays/ordered_display.h"
#include "platform/displays/pictures/tmux_passthrough.h"
#include "platform/displays/terminal_displays.h"
#include "platform/displays/window/window.h"
#include "platform/displays/window/window_client.h"
#include "platform/graphics/graph.h"

namespace barchart::platform {
namespace {

std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool InsideMultiplexer(std::string_view term) {
  return std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr || term.starts_with("tmux") ||
         term.starts_with("screen");
}

bool KittyByEnvironment(std::string_view term) {
  return term == "xterm-kitty" || std::getenv("KITTY_WINDOW_ID") != nullptr || Env("TERM_PROGRAM") == "WezTerm" ||
         term == "xterm-ghostty" || Env("TERM_PROGRAM") == "ghostty";
}

bool SixelByEnvironment(std::string_view term) {
  return term.starts_with("foot") || term.starts_with("mlterm") || std::getenv("MLTERM") != nullptr ||
         term.starts_with("yaft") || term.starts_with("contour");
}

// What the environment alone says of the terminal's pictures. Inside tmux
// or screen the outer terminal's variables say nothing about what reaches
// the screen; only the terminal's own answer counts.
enum class Named {
  kNoEscapes,  // dumb or unnamed: an escape sequence would show as text
  kKitty,
  kSixel,
  kNothing,  // only the terminal's answer can tell
};

Named NamedByEnvironment(std::string_view term) {
  if (term.empty() || term == "dumb") return Named::kNoEscapes;
  if (InsideMultiplexer(term)) return Named::kNothing;
  if (KittyByEnvironment(term)) return Named::kKitty;
  if (SixelByEnvironment(term)) return Named::kSixel;
  return Named::kNothing;
}

// Whether the environment names a terminal that shows pictures itself.
bool ShowsPictures(Named named) { return named == Named::kKitty || named == Named::kSixel; }

// The terminals without colours that have the DEC special graphics' lines
// (the VT100 and its successors, as on a serial console), and their forms:
// with and without automatic margins, 132 columns wide. The name alone
// tells: no terminfo is read.
bool LinesWithoutColours(std::string_view term) {
  static constexpr std::string_view kTerminals[] = {"vt100", "vt102", "vt220", "vt320", "vt420"};
  static constexpr std::string_view kForms[] = {"-am", "-nam", "-w"};
  const auto* named = std::find_if(std::begin(kTerminals), std::end(kTerminals),
                                   [term](std::string_view t) { return term.starts_with(t); });
  if (named == std::end(kTerminals)) return false;
  std::string_view forms = term.substr(named->size());
  while (!forms.empty()) {
    const auto* form = std::find_if(std::begin(kForms), std::end(kForms),
                                    [forms](std::string_view f) { return forms.starts_with(f); });
    if (form == std::end(kForms)) return false;
    forms.remove_prefix(form->size());
  }
  return true;
}

// The Linux console, and the terminals of its 16 colours.
bool SixteenColours(std::string_view term) { return term == "linux" || term.starts_with("linux-") || term == "ansi"; }

bool HasColours(std::string_view term) {
  if (std::getenv("COLORTERM") != nullptr) return true;
  static constexpr std::string_view kColourTerms[] = {"xterm", "screen",  "tmux",      "rxvt",    "linux",  "vte",
                                                      "gnome", "konsole", "alacritty", "foot",    "kitty",  "putty",
                                                      "st",    "wezterm", "iterm",     "contour", "mlterm", "cygwin"};
  if (term.find("color") != std::string_view::npos) return true;
  for (std::string_view prefix : kColourTerms)
    if (term.starts_with(prefix)) return true;
  return false;
}

// Where the window is tried: a desktop is there, and the terminal is no
// Linux virtual console (a window would open on another console's desktop).
bool WindowWanted(Console& console) {
  return DesktopPresent(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")) &&
         !OnVirtualConsole(console.TerminalFd());
}

// Whether the tmux the program runs in passes strings through to the
// terminal it runs in: asked once, at start-up, before the queries.
bool g_passthrough = false;

// The picture protocol the terminal shows, if any: named by the
// environment, or by the answers. Passed through tmux, only the answers of
// the terminal behind it count (tmux's own came first): attribute 4 for
// sixel, else the OK to the kitty graphics query.
enum class Protocol : std::uint8_t { kNone, kKitty, kSixel };
struct Pictures {
  Protocol protocol = Protocol::kNone;
  bool passed_through = false;
};

Pictures PicturesOf(Named named, const std::optional<DeviceAttributes>& attributes, const Console& console) {
  if (named == Named::kKitty) return {Protocol::kKitty, false};
  const bool behind = g_passthrough && console.AnsweredBehind();
  if (named == Named::kSixel || (attributes && attributes->Has(kSixelAttribute))) return {Protocol::kSixel, behind};
  if (behind && KittyQueryAnswered(console.StringAnswer())) return {Protocol::kKitty, true};
  return {};
}

// The window's process, started while the person types exactly where
// detection will try the window, so that it is ready by the time the chart
// opens.
std::unique_ptr<WindowProcess> g_early_window;

// The window when its process gets ready in time (the one started early,
// else one started now); nullptr where it does not.
std::unique_ptr<Display> ReadyWindow(Console& console) {
  std::unique_ptr<WindowProcess> process = std::move(g_early_window);
  if (process == nullptr) process = StartWindowProcess();
  return MakeWindowDisplay(std::move(process), console, [&console](SideWait& side, std::uint64_t until_ms) {
    return console.AwaitBeside(side, until_ms);
  });
}

// The graphics library's host: detection, the key wait's view of the open
// display, and the end of the run when graphics is not open.
class TerminalGraphHost final : public GraphHost, public KeyWaitDisplay {
 public:
  explicit TerminalGraphHost(Console& console) : console_(console) {}

  std::unique_ptr<Display> DetectDisplay() override {
    std::unique_ptr<OrderedDisplay> chosen = ChooseDisplay(console_);
    detected_ = chosen.get();
    return chosen;
  }

  void GraphicsOpened(Display& display, const Framebuffer& picture, const Palette& palette) override {
    open_ = {&display, &picture, &palette};
    // The library opens only the display detection gave it last.
    assert(&display == detected_);
    ordered_ = detected_;
    detected_ = nullptr;
    shown_ = false;
    console_.CursorHome();
    console_.SetKeyWaitDisplay(this);
  }

  void GraphicsClosed() override {
    open_ = {};
    ordered_ = nullptr;
    shown_ = false;
    console_.CursorHome();
    console_.SetKeyWaitDisplay(nullptr);
  }

  [[noreturn]] void NotInitialized() override {
    Write("Graph Error: Graphics not initialized (use InitGraph)");
    WriteLn();
    Halt(1);
  }

  void Present() override {
    if (shown_ || open_.display == nullptr) return;
    // A display takes its buffers when graphics opens; one that still runs
    // out of memory here ends the run as the run-time library does when
    // its heap is exhausted, never with an uncaught exception.
    // Detection gives every display that may fail to show a next one that
    // does not.
    try {
      [[maybe_unused]] const bool shown = open_.display->Show(*open_.picture, *open_.palette);
      assert(shown && "the last display in the order shows the picture");
    } catch (const std::bad_alloc&) {
      RunError(kHeapOverflow, BARCHART_CALLER_LOCATION());
    }
    console_.Flush();
    console_.CursorHome();
    shown_ = true;
  }
  void Refresh() override {
    if (!shown_) return;  // the key wait shows it when the drawing is done
    shown_ = false;
    Present();
  }
  int EventFd() const override { return ordered_ != nullptr ? ordered_->EventFd() : -1; }
  void PumpEvents(KeySink& sink) override {
    if (ordered_ != nullptr) ordered_->PumpEvents(sink);
  }
  void Resume() override {
    console_.HideCursor();
    Refresh();
  }

 private:
  struct OpenDisplay {
    Display* display = nullptr;
    const Framebuffer* picture = nullptr;
    const Palette* palette = nullptr;
  };

  Console& console_;
  OpenDisplay open_;
  // The display detection chose last (it may never be opened), and the one
  // open.
  OrderedDisplay* detected_ = nullptr;
  OrderedDisplay* ordered_ = nullptr;
  bool shown_ = false;
};

// The queries detection will need, sent at start-up so that their answers
// arrive while the person types: none where no escape sequence may be sent;
// where the environment names a kitty or a sixel terminal, only the pixel
// sizes its picture is fitted to (with the attributes query after them to
// mark their end), and only where the window size does not hold them; else
// the attributes, after the pixel sizes where the window size holds none.
void SendStartupQueries(Console& console) {
  const Named named = NamedByEnvironment(Env("TERM"));
  if (named == Named::kNoEscapes) return;
  const TerminalSize size = console.Size();
  const bool pixels_known = size.pixel_width > 0 && size.pixel_height > 0;
  if (ShowsPictures(named) && pixels_known) return;
  // Passed through tmux, the terminal behind it is asked what it shows; its
  // pixel sizes would be its whole window's, not the pane's.
  g_passthrough = TmuxPassesThrough();
  const std::string behind =
      g_passthrough ? PassThrough(KittyQueryCommand() + std::string(esc::kQueryPrimaryAttributes)) : std::string();
  console.SendQueries(!pixels_known, behind);
}

// The text symbols this terminal can show, nullptr for none: the Linux
// console has a font and colours of its own, which a terminal of 16 colours
// shows too; one without colours gets the line chart.
std::unique_ptr<Display> MakeTextSymbols(Console& console, std::string_view term) {
  if (SixteenColours(term)) return MakeLinuxConsoleSymbolsDisplay(console);
  if (LinesWithoutColours(term)) return MakeLineChartDisplay(console);
  if (HasColours(term)) return MakeSymbolsDisplay(console);
  return nullptr;
}

// The symbols: the Linux console's own on a virtual console; elsewhere
// this terminal's, and where it has none but another display failed (the
// terminal has escapes), the coloured ones.
std::unique_ptr<Display> MakeSymbolsFor(const DisplaySituation& s) {
  if (OnVirtualConsole(s.console->TerminalFd())) return MakeLinuxConsoleSymbolsDisplay(*s.console);
  if (std::unique_ptr<Display> symbols = MakeTextSymbols(*s.console, s.term)) return symbols;
  return s.taking_over ? MakeSymbolsDisplay(*s.console) : nullptr;
}

Pictures PicturesFor(const DisplaySituation& s) {
  if (OnVirtualConsole(s.console->TerminalFd())) return {};
  return PicturesOf(NamedByEnvironment(s.term), s.attributes, *s.console);
}

// The order of displays. On a Linux virtual console, whatever the
// environment names, the screen's own pixels, else its block characters;
// never a window there (it would open on another console's desktop).
constexpr DisplayEntry kDisplayOrder[] = {
    {"kitty", [](const DisplaySituation& s) { return PicturesFor(s).protocol == Protocol::kKitty; },
     [](const DisplaySituation& s) { return MakeKittyDisplay(*s.console, PicturesFor(s).passed_through); },
     /*needs_answers=*/true},
    {"sixel", [](const DisplaySituation& s) { return PicturesFor(s).protocol == Protocol::kSixel; },
     [](const DisplaySituation& s) { return MakeSixelDisplay(*s.console, PicturesFor(s).passed_through); },
     /*needs_answers=*/true},
    {"console pixels", [](const DisplaySituation& s) { return OnVirtualConsole(s.console->TerminalFd()); },
     [](const DisplaySituation& s) { return MakeConsolePixelsDisplay(*s.console); }},
    {"window",
     [](const DisplaySituation& s) {
       return NamedByEnvironment(s.term) != Named::kNoEscapes && WindowWanted(*s.console);
     },
     [](const DisplaySituation& s) { return ReadyWindow(*s.console); }, /*needs_answers=*/false, /*window=*/true},
    {"symbols", [](const DisplaySituation&) { return true; }, MakeSymbolsFor},
};

// Once the start-up answers are settled (the attributes came, or their
// bound passed, or none was asked): the window's process started where
// the window comes first in the order, so that it is ready by the time the
// chart opens.
void StartWindowEarly(const std::optional<DeviceAttributes>& attributes) {
  DisplaySituation situation;
  situation.console = &TheConsole();
  situation.term = Env("TERM");
  situation.settled = true;
  situation.attributes = attributes;
  if (WindowFirst(kDisplayOrder, situation)) g_early_window = StartWindowProcess();
}

}  // namespace

std::span<const DisplayEntry> DisplayOrder() { return kDisplayOrder; }

std::unique_ptr<OrderedDisplay> ChooseDisplay(Console& console) {
  const std::string_view term = Env("TERM");
  // From here on detection starts the window's process itself, where the
  // answers came too late for it to be started early.
  console.SetOnAnswersSettled(nullptr);
  if (NamedByEnvironment(term) == Named::kNoEscapes && !OnVirtualConsole(console.TerminalFd())) return nullptr;
  auto situation = std::make_shared<DisplaySituation>();
  situation->console = &console;
  situation->term = term;
  OrderedDisplay::Link chosen = DisplayFrom(kDisplayOrder, 0, situation);
  g_early_window.reset();  // a window started early and not chosen
  if (chosen.display == nullptr) return nullptr;
  return std::make_unique<OrderedDisplay>(std::move(chosen));
}

void StartGraph() {
  static TerminalGraphHost host(TheConsole());
  SetGraphHost(host);
  SendStartupQueries(TheConsole());
  TheConsole().SetAtEnd(EndWindowProcesses);
  TheConsole().SetOnAnswersSettled(StartWindowEarly);
}

}  // namespace barchart::platform
