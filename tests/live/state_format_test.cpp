/*
 * Sends a fixed set of state records through the encoder, compares the text byte for byte, and has
 * the decoder replay it into a Recorder. HandOver feeds both the encoder and a plain Recorder, so
 * equal call lists prove that nothing was lost or changed on the way. Damaged texts then have to
 * be refused with the line of their fault, and a failing write callback has to end all further
 * writing. Finish must follow the last record or piece, because missing ends and write errors are
 * asked for there.
 */
#include "live/state_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace live {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every call it is handed, as text, in order.
class Recorder final : public metrics::CollectorState {
 public:
  // std::to_string prints six decimals, so 1765900000.25 is recorded as "graph 1765900000.250000";
  // differences beyond the sixth decimal would not show.
  void GraphStart(double seconds) override { calls.push_back("graph " + std::to_string(seconds)); }
  void CheckApplyTotal(std::string_view kind, bool apply, bool eventful, bool errorful, double value) override {
    // The three flags stand as digits without spaces: true, false, true gives "101".
    calls.push_back("checkapply " + std::string(kind) + " " + std::to_string(apply) + std::to_string(eventful) +
                    std::to_string(errorful) + " " + std::to_string(value));
  }
  void ManagedResources(std::string_view kind, double value) override {
    calls.push_back("managed " + std::string(kind) + " " + std::to_string(value));
  }
  void FailuresTotal(std::string_view kind, metrics::ResourceState failure, double value) override {
    calls.push_back("failures " + std::string(kind) + " " + std::to_string(metrics::StateNumber(failure)) + " " +
                    std::to_string(value));
  }
  void TableKind(std::string_view kind) override { calls.push_back("kind " + std::string(kind)); }
  void Resource(std::string_view name, std::string_view kind, metrics::ResState state) override {
    calls.push_back("resource " + std::string(name) + " " + std::string(kind) + " " + std::to_string(state));
  }
  std::vector<std::string> calls;
};

// Hands one state of every kind of record, with texts that need escapes and spaces, to `sink`.
void HandOver(metrics::CollectorState& sink) {
  sink.GraphStart(1765900000.25);
  // 9007199254740992 is 2^53, up to which a double holds every whole number exactly; the text must
  // carry all sixteen digits, without an exponent.
  sink.CheckApplyTotal("Pod", true, false, true, 9007199254740992.0);
  sink.ManagedResources("Ser vice", 7);
  sink.FailuresTotal("Pod", metrics::ResourceState::hard, 3);
  sink.TableKind("Pod");
  // A raw newline here would split the record in two, and an unescaped backslash would be read
  // back as an escape.
  sink.TableKind("back\\slash\nkind");
  sink.Resource("web\n2\\", "Pod", 2);
  // The text names a kind by its place among the TableKind calls, counted from 0, so this record
  // is written as "r 1 0 a b". Both kinds must be handed over before the resources that use them.
  sink.Resource("a b", "back\\slash\nkind", 0);
}

std::string Encode(Mark mark) {
  std::string text;
  // The callback appends to `text` by reference, and a default util::Error tells the encoder that
  // the write succeeded.
  StateEncoder encoder(mark, [&text](std::string_view bytes) {
    text += bytes;
    return util::Error();
  });
  HandOver(encoder);
  // An Error tests true when it holds a fault, so EXPECT_FALSE means success. The encoder gathers
  // bytes before handing them over, so `text` is complete only after this call.
  EXPECT_FALSE(encoder.Finish());
  return text;
}

TEST(StateFormatTest, TheTextReadsBackInAnyPiecesAndOnlyAStoppedFileGivesTheCounters) {
  const std::string stopped = Encode(Mark::kStopped);
  // The end line counts the records without the header: one c, one m, one f, two k and two r make
  // 7.
  EXPECT_EQ(stopped,
            "zelq_state 2 stopped 1765900000.25\n"
            "c 101 9007199254740992 Pod\n"
            "m 7 Ser vice\n"
            "f h 3 Pod\n"
            "k Pod\n"
            "k back\\\\slash\\nkind\n"
            "r 0 2 web\\n2\\\\\n"
            "r 1 0 a b\n"
            "end 7\n");
  Recorder expected;
  HandOver(expected);
  // Pieces of one and five bytes cut through lines and escapes, so the decoder has to carry an
  // unfinished line from one Take to the next.
  for (size_t piece : {stopped.size(), size_t{1}, size_t{5}}) {
    SCOPED_TRACE(piece);
    Recorder decoded;
    StateDecoder decoder(decoded);
    // Each piece is a temporary that is gone after this statement, so a decoder that kept a view
    // into it would read freed memory.
    for (size_t at = 0; at < stopped.size(); at += piece) ASSERT_FALSE(decoder.Take(stopped.substr(at, piece)));
    EXPECT_FALSE(decoder.Finish());
    EXPECT_TRUE(decoder.stopped());
    EXPECT_EQ(decoded.calls, expected.calls);
  }

  const std::string running = Encode(Mark::kRunning);
  EXPECT_EQ(running.substr(kMarkOffset, kRunningMark.size()), kRunningMark);
  Recorder decoded;
  StateDecoder decoder(decoded);
  ASSERT_FALSE(decoder.Take(running));
  EXPECT_FALSE(decoder.Finish());
  EXPECT_FALSE(decoder.stopped());
  // Without the stopped mark the checkapply and failures calls are left out, while the graph
  // start, managed counts, kinds and resources still arrive.
  EXPECT_THAT(decoded.calls,
              ElementsAre("graph 1765900000.250000", "managed Ser vice 7.000000", "kind Pod", "kind back\\slash\nkind",
                          "resource web\n2\\ Pod 2", "resource a b back\\slash\nkind 0"));
}

TEST(StateFormatTest, ADamagedTextIsRefusedAtItsFirstFault) {
  const std::string header = "zelq_state 2 stopped 1\n";
  struct Case {
    std::string name, text, fault;
  };
  const std::vector<Case> cases = {
      {"empty", "", "cut off: the end line is missing"},
      {"version 1", "{\"zelq_state\":1,\"graph_start\":1}\n{\"end\":0}\n",
       "line 1: a state file of version 1, which is no longer read"},
      {"another version", "zelq_state 3 stopped 1\nend 0\n", "line 1: not the header of a state file of version 2"},
      {"unknown mark", "zelq_state 2 paused! 1\nend 0\n", "line 1: not the header"},
      {"no end", header + "k Pod\n", "cut off: the end line is missing"},
      {"cut inside a line", header + "k Po", "line 2: no line end"},
      {"a record lost", header + "k Pod\nend 2\n", "line 3: the record count does not fit"},
      {"after the end", header + "end 0\nk Pod\n", "line 3: more lines after the end"},
      {"unknown record", header + "x 1\nend 1\n", "line 2: not a state record"},
      {"empty kind", header + "k \nend 1\n", "line 2: not a state record"},
      {"escape never written", header + "k a\\tb\nend 1\n", "line 2: not a state record"},
      {"negative counter", header + "c 101 -1 Pod\nend 1\n", "line 2: not a state record"},
      {"flags not 0 or 1", header + "c 121 1 Pod\nend 1\n", "line 2: not a state record"},
      {"value not a number", header + "m 1x Pod\nend 1\n", "line 2: not a state record"},
      {"infinite value", header + "m inf Pod\nend 1\n", "line 2: not a state record"},
      {"failure neither soft nor hard", header + "f x 1 Pod\nend 1\n", "line 2: not a state record"},
      {"kind number never given", header + "k Pod\nr 1 0 web\nend 2\n", "line 3: not a state record"},
      {"state out of range", header + "k Pod\nr 0 3 web\nend 2\n", "line 3: not a state record"},
      {"counter kind not UTF-8", header + "c 101 4 P\xb6\x64\nend 1\n", "line 2: not a state record"},
      {"resource name not UTF-8", header + "k Pod\nr 0 0 web\xc0\xaf\nend 2\n", "line 3: not a state record"},
      {"line longer than any written", header + "k " + std::string(2000, 'a') + "\n",
       "line 2: longer than any line of a state file"},
      {"line longer than any written, not yet ended", header + "k " + std::string(2000, 'a'),
       "line 2: longer than any line of a state file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder decoded;
    StateDecoder decoder(decoded);
    util::Error fault = decoder.Take(c.text);
    // Finish is asked only when Take found nothing, so that the first fault is the one compared; a
    // missing end line can be known only once no more text will come.
    if (!fault) fault = decoder.Finish();
    ASSERT_TRUE(fault);
    EXPECT_THAT(fault.Text(), HasSubstr(c.fault));
  }
}

// The encoder never holds the whole text: it hands it over in pieces of about 1 MiB, and stops
// writing after a write failed.
TEST(StateFormatTest, EncodesInPiecesAndStopsAtTheFirstFailedWrite) {
  std::vector<size_t> pieces;
  StateEncoder encoder(Mark::kRunning, [&](std::string_view bytes) {
    // The size is noted before the result is chosen, so the failing write is counted as the second
    // piece.
    pieces.push_back(bytes.size());
    return pieces.size() == 2 ? util::Error("write x: no space left on device") : util::Error();
  });
  encoder.GraphStart(0);
  encoder.TableKind("Pod");
  const std::string name(100, 'n');
  // 40000 names of over 100 bytes make about 4 MB, enough for several more pieces if writing went
  // on after the second one failed.
  for (int i = 0; i < 40000; i++) encoder.Resource(name + std::to_string(i), "Pod", 0);
  EXPECT_EQ(encoder.Finish().Text(), "write x: no space left on device");
  ASSERT_EQ(pieces.size(), 2u) << "no write after the failed one";
  EXPECT_GE(pieces[0], size_t{1} << 20);
  // A piece may pass 1 MiB by the tail of the record that filled it, which here is far shorter
  // than 1024 bytes.
  EXPECT_LT(pieces[0], (size_t{1} << 20) + 1024);
}

}  // namespace
}  // namespace live
