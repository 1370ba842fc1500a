// The bytes on their way to the terminal and the output wait: written out to
// a terminal that may take them slowly, in order, with what it has taken
// followed so that an escape string cut short is always ended.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console/output/escape_strings.h"
#include "platform/console/output/output_bytes.h"
#include "platform/console/output/output_wait.h"
#include "platform/console/terminal/terminal.h"

namespace barchart::platform {

// The rest of the run, as the output wait sees it: whether the terminal is
// still waited for, and the wait itself, which also reads the keys and sees
// the signals meanwhile.
class OutputWaiter {
 public:
  virtual ~OutputWaiter() = default;
  // Whether a terminal that takes nothing now is waited for; where it is
  // not, the rest is dropped.
  virtual bool OutputWaits() const = 0;
  // Whether output must reach the terminal even so (a Break gave up on the
  // wait: the cursor and the "^C" must still be seen), written over what it
  // holds unread; text cut short is then ended too.
  virtual bool OutputMustReach() const = 0;
  // One wait while the terminal takes nothing; false when the rest is to be
  // dropped.
  virtual bool AwaitTerminal(const OutputWait& wait) = 0;
};

class TerminalOutput {
 public:
  TerminalOutput(Terminal& terminal, OutputWaiter& waiter) : terminal_(terminal), waiter_(waiter) {}

  // Room for at least capacity bytes, where there is memory for it.
  bool Reserve(std::size_t capacity) { return out_.Reserve(capacity); }
  // Bytes for the terminal, collected until the next Flush.
  void Put(std::string_view bytes);
  // The output wait: everything collected sent, in order, however long the
  // terminal takes, unless the waiter drops the rest.
  void Flush();
  // Whether collected bytes wait to be sent.
  bool Pending() const { return out_.View().size() > sent_; }
  // What the terminal has not taken of the collected bytes is dropped, and
  // a picture cut by that ended.
  void DropUnsent();

  // See TerminalWriter::SetCutEnd and SetTextCut.
  void SetCutEnd(std::string_view bytes);
  void SetTextCut(bool on);
  // Whether a picture was cut short since its cut end was set.
  bool PictureCut() const { return picture_cut_; }
  // Whether a picture is being written: the bytes taken stop inside one of
  // its strings, or it has an end of its own for a cut (text has none).
  bool PictureOpen() const;

 private:
  // Writes bytes() from sent on, through the output wait; false when the
  // rest was dropped.
  template <typename Bytes>
  bool Drain(Bytes bytes, std::size_t& sent);
  // Bytes that must reach the terminal, written over what it holds unread
  // of the last picture; false when they were dropped.
  bool WriteOverUnread(std::string_view bytes);

  Terminal& terminal_;
  OutputWaiter& waiter_;
  OutputBytes out_;
  std::size_t sent_ = 0;      // of out_, already taken by the terminal
  EscapeStrings taken_;       // what the terminal has taken
  bool picture_cut_ = false;  // ended by DropUnsent since SetCutEnd
  bool text_cut_ = false;     // the cut end set is text's (SetTextCut)
};

}  // namespace barchart::platform
