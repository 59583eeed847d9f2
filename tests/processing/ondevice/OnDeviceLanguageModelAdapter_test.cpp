/*
 * Drives the on-device text transform against a scripted fake model and checks which requests go
 * out and which text comes back. Answers are scripted under the instruction text of a mode, so
 * that text decides which queue a request draws from, and the recorded requests show the path
 * taken. Clean mode moves from a first attempt to a literal retry and then to the raw input, while
 * reduce mode hands its failures to the caller. Long input is split into segments whose answers
 * are joined and judged again as a whole. Cancellation and token counting errors have to escape
 * both fallbacks.
 */
#include <gtest/gtest.h>

#include "ExpectLocalError.h"
#include "platform/language_model/UnavailableLanguageModel.h"
#include "processing/ondevice/OnDeviceLanguageModelAdapter.h"
#include "processing/ondevice/OnDeviceModelIdentifiers.h"
#include "support/ondevice/FakeLanguageModel.h"

using namespace orvane;
using orvane::testing::expectLocalError;
using orvane::testing::FakeLanguageModel;
using orvane::testing::FakeModelAnswer;
using orvane::testing::FakeModelRequest;
using Fallback = PipelineCleanupFallback;
using Mode = LocalTransformMode;
using ErrorCase = OnDevicePipelineError::Case;

namespace {

// The three instruction texts are written out here rather than taken from the code under test, so
// a changed word there fails a test. They also serve as the keys under which answers are scripted,
// and a mismatch would leave the scripted answers unused.
const std::string kClean =
    "You clean personal dictation. Fix grammar and punctuation, remove filler sounds and abandoned false starts, and "
    "preserve the speaker's voice. Preserve every idea, detail, name, number, negation, qualification, and instruction "
    "in its original order. Never summarize, condense, add facts, answer the speaker, or reinterpret the request. When "
    "repetition may be emphasis, keep it.";
const std::string kLiteral =
    "You punctuate personal dictation while staying maximally literal. Preserve every idea, detail, name, number, "
    "negation, qualification, instruction, repetition, and original order. Remove only filler sounds with no semantic "
    "content. Never summarize, condense, add facts, answer the speaker, or change meaning.";
const std::string kReduce =
    "Create a shorter version of the supplied Clean text while preserving its actual ask, all essential constraints, "
    "names, numbers, negations, and qualifications. Add nothing and return only the shorter text.";

// The raw text and two possible answers. The faithful one drops only the filler "um" and adjusts
// case and punctuation; the other also loses "40", which is enough for the faithfulness check to
// reject it.
const std::string kRaw = "um so we need 40 chairs for the meeting on friday and not the tables";
const std::string kFaithful = "So we need 40 chairs for the meeting on Friday, and not the tables.";
const std::string kDropsNumber = "So we need chairs for the meeting on Friday, and not the tables.";

// Builds the expected prompt independently of localTransformPrompt, so comparing a recorded
// request with it also checks the wrapper and its markers.
std::string prompt(const std::string& text) {
    return "Transform only the transcript between the markers. Return only the transformed transcript.\n<transcript>\n" +
           text + "\n</transcript>";
}

// Reduces the recorded requests to their instruction texts in call order. Since each mode has its
// own text, the result reads as the sequence of modes tried.
std::vector<std::string> instructionsOf(const std::vector<FakeModelRequest>& requests) {
    std::vector<std::string> result;
    for (const auto& request : requests) result.push_back(request.instructions);
    return result;
}

// A long transcript of distinct sentences, so each segment is faithful on its own.
std::string longTranscript(size_t sentences) {
    // Sentences carry their index twice, as "number 7" and "item7", so digits lost from an answer
    // can be detected in whichever segment they fall. Sentences are separated by one space with
    // none at the ends, which lets the joined segments be compared with the input exactly.
    std::string text;
    for (size_t i = 0; i < sentences; ++i) {
        if (!text.empty()) text += ' ';
        text += "Sentence number " + std::to_string(i) + " talks about item" + std::to_string(i) +
                " and keeps going with some more ordinary words here.";
    }
    return text;
}

class LanguageModelAdapterTest : public ::testing::Test {
protected:
    // The adapter shares this object, so scripts and limits set inside a test reach it after
    // construction. It has to be declared before the adapter, because members are initialised in
    // declaration order.
    std::shared_ptr<FakeLanguageModel> model = std::make_shared<FakeLanguageModel>();
    OnDeviceLanguageModelAdapter adapter{model};
    const std::string identifier = foundationModelIdentifier();
};

}  // namespace

TEST(LocalTransformTexts, InstructionsAndPromptAreWordForWord) {
    EXPECT_EQ(localTransformInstructions(Mode::clean), kClean);
    EXPECT_EQ(localTransformInstructions(Mode::moreLiteral), kLiteral);
    EXPECT_EQ(localTransformInstructions(Mode::reduce), kReduce);
    // The input has an inner line break and outer spaces on purpose: the prompt must carry the
    // text untouched, without trimming.
    EXPECT_EQ(localTransformPrompt("a\n b "),
              "Transform only the transcript between the markers. Return only the transformed transcript.\n"
              "<transcript>\na\n b \n</transcript>");
}

TEST_F(LanguageModelAdapterTest, SessionsGetTheModeInstructionsThePromptAndGreedyBudgetedOptions) {
    // The clean answer lacks "40", so the first transform makes a second, literal request.
    // Together with the reduce call that gives the three requests expected below.
    model->script(kClean, {FakeModelAnswer::text(kDropsNumber)});
    model->script(kLiteral, {FakeModelAnswer::text(kFaithful)});
    model->script(kReduce, {FakeModelAnswer::text("40 chairs Friday, not tables.")});
    adapter.transform(kRaw, Mode::clean, "en_US", false);
    adapter.transform(kFaithful, Mode::reduce, "en_US", false);

    const auto requests = model->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(instructionsOf(requests), (std::vector<std::string>{kClean, kLiteral, kReduce}));
    EXPECT_EQ(requests[0].prompt, prompt(kRaw));
    // The literal retry starts again from the raw text, not from the rejected first answer, so an
    // error in that answer can't carry over.
    EXPECT_EQ(requests[1].prompt, prompt(kRaw));
    EXPECT_EQ(requests[2].prompt, prompt(kFaithful));
    // Greedy sampling with no temperature applies to the retry and to reduce as well, not just to
    // the first clean request.
    for (const auto& request : requests) {
        EXPECT_EQ(request.options.sampling, LanguageModelSampling::greedy);
        EXPECT_FALSE(request.options.temperature);
    }
    for (const auto& configuration : model->configurations()) EXPECT_EQ(configuration, localTransformModelConfiguration());
    EXPECT_EQ(localTransformModelConfiguration().useCase, LanguageModelUseCase::general);
    EXPECT_EQ(localTransformModelConfiguration().guardrails, LanguageModelGuardrails::permissiveContentTransformations);
}

// Only a model that is not ready yet counts as preparing, since waiting can help there. An
// unsupported locale outranks that: with modelNotReady and no locale the result is unavailable,
// not preparing.
TEST_F(LanguageModelAdapterTest, CleanupAvailability) {
    using Reason = LanguageModelUnavailableReason;
    struct Case {
        const char* name;
        LanguageModelAvailability availability;
        bool localeSupported;
        LocalStageAvailability expected;
    };
    const Case cases[] = {
        {"available", LanguageModelAvailability::available(), true, LocalStageAvailability::available(identifier)},
        {"not ready", LanguageModelAvailability::unavailable(Reason::modelNotReady), true,
         LocalStageAvailability::preparing()},
        {"not eligible", LanguageModelAvailability::unavailable(Reason::deviceNotEligible), true,
         LocalStageAvailability::unavailable()},
        {"not enabled", LanguageModelAvailability::unavailable(Reason::notEnabled), true,
         LocalStageAvailability::unavailable()},
        {"locale, available", LanguageModelAvailability::available(), false, LocalStageAvailability::unavailable()},
        {"locale, not ready", LanguageModelAvailability::unavailable(Reason::modelNotReady), false,
         LocalStageAvailability::unavailable()},
    };
    for (const auto& c : cases) {
        model->setAvailability(c.availability);
        // The locale set holds either exactly the locale asked about or nothing, so the flag alone
        // decides the locale check.
        model->setSupportedLocales(c.localeSupported ? std::set<std::string>{"pt_BR"} : std::set<std::string>{});
        EXPECT_EQ(localCleanupAvailability(*model, "pt_BR"), c.expected) << c.name;
    }
}

// Availability and locale are both checked ahead of any work. The empty counts list matters as
// much as the empty request list: an unusable model must not even be asked to count tokens. Clean
// mode has no raw fallback here, it throws like reduce.
TEST_F(LanguageModelAdapterTest, UnusableModelIsModelUnavailableBeforeAnyRequest) {
    struct Case {
        LanguageModelAvailability availability;
        std::set<std::string> locales;
    };
    const Case cases[] = {
        {LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady), {"en_US"}},
        {LanguageModelAvailability::available(), {"pt_BR"}},
    };
    for (const auto& c : cases) {
        model->setAvailability(c.availability);
        model->setSupportedLocales(c.locales);
        expectLocalError([&] { adapter.tokenCount(kRaw, "en_US"); }, ErrorCase::modelUnavailable);
        for (Mode mode : {Mode::clean, Mode::reduce})
            for (bool segmented : {false, true})
                expectLocalError([&] { adapter.transform(kRaw, mode, "en_US", segmented); }, ErrorCase::modelUnavailable);
    }
    EXPECT_TRUE(model->requests().empty());
    EXPECT_TRUE(model->counts().empty());
}

// The caller gets the count of its own text without the prompt wrapper, as the single recorded
// count shows. A failing counter throws instead of yielding a number.
TEST_F(LanguageModelAdapterTest, TokenCountIsThePromptCountOfTheBareText) {
    EXPECT_EQ(adapter.tokenCount(kRaw, "en_US"), FakeLanguageModel::wordCount(kRaw));
    EXPECT_EQ(model->counts(), std::vector<std::string>{"prompt:" + kRaw});
    model->setCountingError("tokeniser down");
    EXPECT_THROW(adapter.tokenCount(kRaw, "en_US"), LanguageModelError);
}

// The answer budget is the context size less the prompt and the instructions. Clean needs a budget
// at least as large as the text itself, because its answer keeps everything; reduce is content
// with a single token. So a budget of textTokens passes in clean and textTokens - 1 doesn't, while
// reduce passes at 1 and fails at 0 or below.
TEST_F(LanguageModelAdapterTest, BudgetIsContextLessPromptAndInstructions) {
    const int64_t promptTokens = FakeLanguageModel::wordCount(prompt(kRaw));
    const int64_t textTokens = FakeLanguageModel::wordCount(kRaw);
    const auto instructionTokens = [](Mode mode) { return FakeLanguageModel::wordCount(localTransformInstructions(mode)); };
    struct Case {
        const char* name;
        Mode mode;
        int64_t budget;  // context = prompt + instructions + budget
        bool fits;
    };
    const Case cases[] = {
        {"clean, room for the text", Mode::clean, textTokens, true},
        {"clean, one token short", Mode::clean, textTokens - 1, false},
        {"reduce, one token", Mode::reduce, 1, true},
        {"reduce, none", Mode::reduce, 0, false},
        {"reduce, negative", Mode::reduce, -5, false},
    };
    for (const auto& c : cases) {
        // A new model per case keeps the recorded counts and requests apart. It is passed to
        // transformText directly, so the fixture's own model plays no part.
        FakeLanguageModel fresh;
        // Working backwards from the wanted budget makes the context size exact, which puts each
        // case right on or beside the limit. The negative case means the prompt and instructions
        // alone already exceed the context.
        fresh.setContextSize(promptTokens + instructionTokens(c.mode) + c.budget);
        if (c.fits) {
            const auto result = adapter.transformText(kRaw, c.mode, fresh);
            ASSERT_EQ(fresh.requests().size(), 1u) << c.name;
            // The whole remaining budget is granted as the response limit, not just the size of
            // the text.
            EXPECT_EQ(fresh.requests()[0].options.maximumResponseTokens, c.budget) << c.name;
            EXPECT_EQ(result.fallback, Fallback::none) << c.name;
        } else {
            expectLocalError([&] { adapter.transformText(kRaw, c.mode, fresh); }, ErrorCase::contextTooLarge);
            EXPECT_TRUE(fresh.requests().empty()) << c.name;
        }
        // Counted in this order: the prompt, the text alone, the instructions.
        EXPECT_EQ(fresh.counts(), (std::vector<std::string>{"prompt:" + prompt(kRaw), "prompt:" + kRaw,
                                                             "instructions:" + std::string(localTransformInstructions(c.mode))}))
            << c.name;
    }
}

// Clean mode absorbs failed requests by falling back, but a failed count is not a failed request.
// It must reach the caller in both modes, with and without segments, instead of turning into a raw
// result.
TEST_F(LanguageModelAdapterTest, CountingErrorsPassInEveryMode) {
    model->setCountingError("tokeniser down");
    for (Mode mode : {Mode::clean, Mode::reduce})
        for (bool segmented : {false, true})
            EXPECT_THROW(adapter.transform(kRaw, mode, "en_US", segmented), LanguageModelError);
}

// A rejected, blank or failed first answer leads to one literal retry, and a second miss returns
// the raw text. No row throws, even when both requests fail. The first row also shows that the
// answer is trimmed before it is returned.
TEST_F(LanguageModelAdapterTest, CleanFallsBackToLiteralThenToTheRawText) {
    struct Case {
        const char* name;
        std::vector<FakeModelAnswer> clean, literal;
        std::string text;
        Fallback fallback;
        size_t requests;
    };
    const Case cases[] = {
        {"faithful first answer", {FakeModelAnswer::text("  " + kFaithful + "\n")}, {}, kFaithful, Fallback::none, 1},
        {"number dropped, literal keeps it", {FakeModelAnswer::text(kDropsNumber)}, {FakeModelAnswer::text(kFaithful)},
         kFaithful, Fallback::moreLiteral, 2},
        {"number dropped twice", {FakeModelAnswer::text(kDropsNumber)}, {FakeModelAnswer::text(kDropsNumber)}, kRaw,
         Fallback::raw, 2},
        {"blank first answer", {FakeModelAnswer::text(" \n ")}, {FakeModelAnswer::text(kFaithful)}, kFaithful,
         Fallback::moreLiteral, 2},
        {"first request fails", {FakeModelAnswer::failure()}, {FakeModelAnswer::text(kFaithful)}, kFaithful,
         Fallback::moreLiteral, 2},
        {"both requests fail", {FakeModelAnswer::failure()}, {FakeModelAnswer::failure()}, kRaw, Fallback::raw, 2},
        {"blank literal answer", {FakeModelAnswer::text(kDropsNumber)}, {FakeModelAnswer::text("\t")}, kRaw,
         Fallback::raw, 2},
    };
    for (const auto& c : cases) {
        auto local = std::make_shared<FakeLanguageModel>();
        local->script(kClean, c.clean);
        local->script(kLiteral, c.literal);
        OnDeviceLanguageModelAdapter subject(local);
        const LocalTransformResult result = subject.transform(kRaw, Mode::clean, "en_US", false);
        EXPECT_EQ(result, (LocalTransformResult{c.text, identifier, c.fallback})) << c.name;
        EXPECT_EQ(local->requests().size(), c.requests) << c.name;
        // The retry keeps the options of the first request, including its response limit, although
        // the literal instructions differ in length from the clean ones.
        if (c.requests == 2) {
            EXPECT_EQ(local->requests()[1].instructions, kLiteral) << c.name;
            EXPECT_EQ(local->requests()[1].options, local->requests()[0].options) << c.name;
        }
    }
}

// Shortening is expected to lose content, so "40 chairs." is accepted although Friday and the
// tables are gone. With no fidelity check there is also no fallback: a blank answer becomes
// emptyResult and a model failure passes through as it is.
TEST_F(LanguageModelAdapterTest, ReduceIsNeverCheckedAndFailsOnABlankAnswer) {
    model->script(kReduce, {FakeModelAnswer::text(" 40 chairs. \n")});
    EXPECT_EQ(adapter.transform(kFaithful, Mode::reduce, "en_US", false),
              (LocalTransformResult{"40 chairs.", identifier, Fallback::none}));

    model->script(kReduce, {FakeModelAnswer::text(" \n")});
    expectLocalError([&] { adapter.transform(kFaithful, Mode::reduce, "en_US", false); }, ErrorCase::emptyResult);

    model->script(kReduce, {FakeModelAnswer::failure("overloaded")});
    EXPECT_THROW(adapter.transform(kFaithful, Mode::reduce, "en_US", false), LanguageModelError);
    // No literal retry in reduce.
    EXPECT_EQ(instructionsOf(model->requests()), (std::vector<std::string>{kReduce, kReduce, kReduce}));
}

TEST_F(LanguageModelAdapterTest, ReduceThatDoesNotFitReachesTheCaller) {
    // Ten tokens leave no room for an answer once the prompt and instructions are counted. Reduce
    // reports this instead of splitting the text by itself, unlike clean.
    model->setContextSize(10);
    expectLocalError([&] { adapter.transform(kFaithful, Mode::reduce, "en_US", false); }, ErrorCase::contextTooLarge);
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(LanguageModelAdapterTest, SegmentsAreCleanedInOrderAndJoinedWithSingleSpaces) {
    const std::string transcript = longTranscript(120);
    // Guards the test's own premise: a text longer than three full segments can't come back as one
    // or two, so the joining below is really exercised.
    ASSERT_GT(transcript.size(), 3 * OnDeviceLanguageModelAdapter::kSegmentCharacters);
    const LocalTransformResult result = adapter.transform(transcript, Mode::clean, "en_US", true);

    std::vector<std::string> segments;
    // Reading each segment back out of its prompt shows what the adapter sent, independent of what
    // the model answered.
    for (const auto& request : model->requests()) segments.push_back(FakeLanguageModel::transcriptOf(request.prompt));
    ASSERT_GE(segments.size(), 3u);
    std::string joined;
    for (const auto& segment : segments) {
        EXPECT_LE(segment.size(), OnDeviceLanguageModelAdapter::kSegmentCharacters);
        if (!joined.empty()) joined += ' ';
        joined += segment;
    }
    // Equality with the input proves that splitting loses, repeats and reorders nothing, and that
    // the cuts fall at the single spaces between words.
    EXPECT_EQ(joined, transcript);
    // No answer is scripted, so this relies on the fake replying with the transcript it was sent.
    // The joined answers then equal the input and no fallback is recorded.
    EXPECT_EQ(result, (LocalTransformResult{transcript, identifier, Fallback::none}));
}

TEST_F(LanguageModelAdapterTest, WholeTextThatDoesNotFitIsCleanedInSegments) {
    const std::string transcript = longTranscript(60);
    const int64_t words = FakeLanguageModel::wordCount(transcript);
    // Room for a segment and its answer (2 x its tokens + the prompt's and instructions'
    // overhead), not for the whole text.
    model->setContextSize(2 * words);
    const LocalTransformResult result = adapter.transform(transcript, Mode::clean, "en_US", false);
    EXPECT_EQ(result.fallback, Fallback::none);
    EXPECT_EQ(result.text, transcript);
    // At least two requests show that the text went through in parts, although the caller passed
    // false for segmentation.
    EXPECT_GE(model->requests().size(), 2u);

    // A segment that still does not fit turns the whole result raw, with no request made.
    FakeLanguageModel tiny;
    // Here even one segment exceeds the context. Clean treats that as a reason to return the input
    // unchanged, marked raw, and doesn't let contextTooLarge escape.
    tiny.setContextSize(50);
    const auto raw = adapter.transformInSegments(transcript, Mode::clean, tiny);
    EXPECT_EQ(raw, (LocalTransformResult{transcript, identifier, Fallback::raw}));
    EXPECT_TRUE(tiny.requests().empty());
    // In reduce the same shortage is the caller's to handle.
    expectLocalError([&] { adapter.transformInSegments(transcript, Mode::reduce, tiny); }, ErrorCase::contextTooLarge);
}

// One raw segment makes the whole result raw, so the first segment's good answer is discarded and
// later segments are not requested. A mix of cleaned and untouched parts is never returned.
TEST_F(LanguageModelAdapterTest, FirstRawSegmentStopsTheWholeTransform) {
    const std::string transcript = longTranscript(100);
    // Second segment: both attempts drop its number.
    int call = 0;
    model->setDefaultAnswer([&](const FakeModelRequest& request) {
        std::string text = FakeLanguageModel::transcriptOf(request.prompt);
        ++call;
        // Call 1 cleans the first segment, call 2 is the clean attempt on the second and call 3
        // its literal retry. Both must fail to push that segment to raw, and no call 4 may follow.
        if (call == 2 || call == 3) {
            // The cast is needed because std::isdigit has undefined behaviour for negative values,
            // which a plain char may hold.
            for (char& c : text)
                if (std::isdigit(static_cast<unsigned char>(c))) c = 'x';
        }
        return text;
    });
    const LocalTransformResult result = adapter.transform(transcript, Mode::clean, "en_US", true);
    EXPECT_EQ(result, (LocalTransformResult{transcript, identifier, Fallback::raw}));
    EXPECT_EQ(instructionsOf(model->requests()), (std::vector<std::string>{kClean, kClean, kLiteral}));
}

// The weakest outcome among the segments labels the whole result. Here the retry of the second
// segment succeeds, so work continues with the remaining segments and the joined text is complete,
// but it is reported as moreLiteral.
TEST_F(LanguageModelAdapterTest, OneLiteralSegmentMakesTheWholeResultLiteral) {
    const std::string transcript = longTranscript(100);
    int call = 0;
    model->setDefaultAnswer([&](const FakeModelRequest& request) {
        std::string text = FakeLanguageModel::transcriptOf(request.prompt);
        if (++call == 2) text = "";  // the second segment's first answer is blank
        return text;
    });
    const LocalTransformResult result = adapter.transform(transcript, Mode::clean, "en_US", true);
    EXPECT_EQ(result, (LocalTransformResult{transcript, identifier, Fallback::moreLiteral}));
}

TEST_F(LanguageModelAdapterTest, JoinedSegmentsMustStillBeFaithfulToTheWhole) {
    // "lighthouse" occurs once in the first and once in the last segment, so each may drop it,
    // but the whole transcript uses it twice and the joined text lost both.
    const std::string transcript = "The lighthouse is here. " + longTranscript(100) + " The lighthouse is there.";
    model->setDefaultAnswer([](const FakeModelRequest& request) {
        std::string text = FakeLanguageModel::transcriptOf(request.prompt);
        // Ten is the length of "lighthouse". The loop ends because "tower" doesn't contain the
        // searched word.
        for (size_t at; (at = text.find("lighthouse")) != std::string::npos;) text.replace(at, 10, "tower");
        return text;
    });
    const LocalTransformResult result = adapter.transform(transcript, Mode::clean, "en_US", true);
    EXPECT_EQ(result, (LocalTransformResult{transcript, identifier, Fallback::raw}));
    // Only clean requests were made, so every segment passed its own check. The raw result
    // therefore comes from the check on the joined text, which has no literal retry of its own.
    for (const auto& request : model->requests()) EXPECT_EQ(request.instructions, kClean);
}

// Blank input yields no segment to send, so the call ends in emptyResult before any request. This
// holds for clean too, which gets no raw fallback here.
TEST_F(LanguageModelAdapterTest, BlankTextWithSegmentsIsEmptyResult) {
    for (const std::string text : {"", " \n\t "})
        for (Mode mode : {Mode::clean, Mode::reduce})
            expectLocalError([&] { adapter.transform(text, mode, "en_US", true); }, ErrorCase::emptyResult);
    EXPECT_TRUE(model->requests().empty());
}

// Reduce joins its segment answers with a space just as clean does. A blank answer is not skipped
// or replaced by the segment's text: it surfaces as emptyResult.
TEST_F(LanguageModelAdapterTest, SegmentedReduceJoinsAnswersAndPassesBlankAnswers) {
    const std::string transcript = longTranscript(100);
    model->setDefaultAnswer([](const FakeModelRequest&) { return "short."; });
    const LocalTransformResult result = adapter.transform(transcript, Mode::reduce, "en_US", true);
    EXPECT_EQ(result.fallback, Fallback::none);
    EXPECT_EQ(result.text.find("short. short."), 0u);

    model->setDefaultAnswer([](const FakeModelRequest&) { return " "; });
    expectLocalError([&] { adapter.transform(transcript, Mode::reduce, "en_US", true); }, ErrorCase::emptyResult);
}

// Clean absorbs ordinary failures, so cancellation needs its own path past both fallback steps.
// That includes a request that fails with another error, or returns a blank answer, while the
// caller's token is already cancelled: the outcome is CancellationError, not a retry or the raw
// text.
TEST_F(LanguageModelAdapterTest, CancellationIsNeverAbsorbed) {
    struct Case {
        const char* name;
        std::vector<FakeModelAnswer> clean, literal;
        bool segmented;
    };
    // The table is built before any source exists, so the callback looks up the current one
    // through this pointer when it runs. It has to be set again for each case, because the
    // previous source is gone by then.
    CancellationSource* current = nullptr;
    const auto cancelCaller = [&] { current->cancel(); };
    const Case cases[] = {
        {"first request cancelled", {FakeModelAnswer::cancelled()}, {}, false},
        {"literal request cancelled", {FakeModelAnswer::text(kDropsNumber)}, {FakeModelAnswer::cancelled()}, false},
        {"request fails while the caller is cancelled",
         {FakeModelAnswer::after(cancelCaller, FakeModelAnswer::failure("connection reset"))}, {}, false},
        {"caller cancelled after a blank answer", {FakeModelAnswer::after(cancelCaller, FakeModelAnswer::text(""))}, {},
         false},
        {"cancelled in a segment", {FakeModelAnswer::text(kFaithful), FakeModelAnswer::cancelled()}, {}, true},
    };
    for (const auto& c : cases) {
        CancellationSource source;
        current = &source;
        auto local = std::make_shared<FakeLanguageModel>();
        local->script(kClean, c.clean);
        local->script(kLiteral, c.literal);
        OnDeviceLanguageModelAdapter subject(local);
        const std::string text = c.segmented ? longTranscript(100) : kRaw;
        EXPECT_THROW(subject.transform(text, Mode::clean, "en_US", c.segmented, source.token()), CancellationError)
            << c.name;
    }
    CancellationSource reduceSource;
    current = &reduceSource;
    model->script(kReduce, {FakeModelAnswer::after(cancelCaller, FakeModelAnswer::failure())});
    // Reduce would normally pass the model's failure on. With the token cancelled during the
    // request, cancellation takes precedence over that error.
    EXPECT_THROW(adapter.transform(kFaithful, Mode::reduce, "en_US", false, reduceSource.token()), CancellationError);
}

// With the unavailable provider, availability and actual use must agree: the stage reports
// unavailable, and calling it anyway gives modelUnavailable and not raw text.
TEST(ProductionLanguageModel, ReportsItselfUnavailableSoCleanupNeverRunsOnDevice) {
    OnDeviceLanguageModelAdapter adapter(std::make_shared<UnavailableLanguageModelProvider>());
    EXPECT_EQ(localCleanupAvailability(adapter.modelProvider(), "en_US"), LocalStageAvailability::unavailable());
    expectLocalError([&] { adapter.tokenCount("hello", "en_US"); }, ErrorCase::modelUnavailable);
    expectLocalError([&] { adapter.transform("hello", Mode::clean, "en_US", false); }, ErrorCase::modelUnavailable);
}
