#pragma once
// The texts a finished dictation can be shown in, which of them a result sheet offers, the
// text each shows and the labels of the sheets' action buttons.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/RawValues.h"
#include "common/UnicodeText.h"
#include "outbox/OutboxJob.h"
#include "outbox/presentation/ActivityValues.h"
#include "text/FaithfulnessCheck.h"

namespace orvane {

enum class ResultDocumentVersion { clean, reduced, edited, moreLiteral, originalClean, raw };

// The raw values are also the picker titles.
inline constexpr RawValues<ResultDocumentVersion, 6> kResultDocumentVersionRawValues{{{
    {ResultDocumentVersion::clean, "Clean"},
    {ResultDocumentVersion::reduced, "Reduced"},
    {ResultDocumentVersion::edited, "Edited"},
    {ResultDocumentVersion::moreLiteral, "More literal"},
    {ResultDocumentVersion::originalClean, "Original Clean"},
    {ResultDocumentVersion::raw, "Raw"},
}}};

// "Clean text", "Raw transcript", ...
std::string_view documentTitle(ResultDocumentVersion version);
// "Copy " + raw value.
std::string copyButtonTitle(ResultDocumentVersion version);
// "Copy <raw> text", or "<raw> text copied" while the receipt matches.
std::string copyAccessibilityLabel(ResultDocumentVersion version, bool copied);
// clean copies as `current`, originalClean as `clean`; the rest by name.
CopyVariant copyVariant(ResultDocumentVersion version);

// The texts of one result as the sheets read them.
struct ResultTexts {
    std::string raw;
    std::string cleaned;
    std::optional<std::string> correction;   // newest correction
    std::optional<std::string> moreLiteral;  // newest more-literal version, faithful or not
    std::optional<std::string> reduced;      // newest reduced version

    // From a local result or a Saved item: anything with raw, cleaned and latestText(kind).
    template <class Result>
    static ResultTexts of(const Result& result) {
        return {result.raw, result.cleaned, result.latestText(OutboxTextVersion::Kind::correction),
                result.latestText(OutboxTextVersion::Kind::moreLiteral),
                result.latestText(OutboxTextVersion::Kind::reduced)};
    }

    // The correction, else cleaned.
    const std::string& cleanText() const { return correction ? *correction : cleaned; }
    // The newest more-literal text only when it is faithful to the raw transcript.
    std::optional<std::string> faithfulMoreLiteral() const;
};

// clean, then reduced, moreLiteral and originalClean when they apply, then raw; [clean] alone
// when the result cannot be found.
std::vector<ResultDocumentVersion> availableVersions(const std::optional<ResultTexts>& texts);
// The text shown for the selected version, with the Clean text standing in for one the
// result does not have.
std::string versionText(const ResultTexts& texts, ResultDocumentVersion version);

// The capsule label of a result sheet's action button.
struct ResultActionLabel {
    std::string title;
    std::string systemImage;
    bool prominent = false;

    friend bool operator==(const ResultActionLabel&, const ResultActionLabel&) = default;
};

ResultActionLabel saveEditLabel();
ResultActionLabel cancelEditsLabel();
ResultActionLabel editLabel(ResultDocumentVersion selected);
ResultActionLabel reduceLabel(ResultDocumentVersion selected);
ResultActionLabel moreLiteralLabel();
ResultActionLabel copyLabel(ResultDocumentVersion selected, bool copied);

}  // namespace orvane
