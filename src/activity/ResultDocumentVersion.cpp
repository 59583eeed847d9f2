/*
 * Turns a version of a finished dictation into what the sheets need from it: titles, button
 * labels, the variant a copy is filed under and the text to show. availableVersions and
 * versionText read the same ResultTexts and share its two rules: cleanText() prefers a correction,
 * and a more-literal text counts only when it passes the faithfulness check. Nothing is kept
 * between calls, so callers pass the current texts each time.
 */
#include "activity/ResultDocumentVersion.h"

namespace orvane {

std::string_view documentTitle(ResultDocumentVersion version) {
    switch (version) {
        case ResultDocumentVersion::clean: return "Clean text";
        case ResultDocumentVersion::reduced: return "Reduced text";
        case ResultDocumentVersion::edited: return "Edited text";
        case ResultDocumentVersion::moreLiteral: return "More literal text";
        case ResultDocumentVersion::originalClean: return "Original clean text";
        case ResultDocumentVersion::raw: return "Raw transcript";
    }
    // The switch names all six versions, so only a value outside the enum gets here.
    return "Clean text";
}

std::string copyButtonTitle(ResultDocumentVersion version) {
    return "Copy " + std::string(kResultDocumentVersionRawValues.raw(version));
}

std::string copyAccessibilityLabel(ResultDocumentVersion version, bool copied) {
    const std::string raw(kResultDocumentVersionRawValues.raw(version));
    return copied ? raw + " text copied" : "Copy " + raw + " text";
}

// Each version has a variant of its own, and isCopied in both sheets relies on that: it compares
// the receipt with the variant of the selected version, so two versions sharing one would both
// read as copied.
CopyVariant copyVariant(ResultDocumentVersion version) {
    switch (version) {
        case ResultDocumentVersion::clean: return CopyVariant::current;
        case ResultDocumentVersion::reduced: return CopyVariant::reduced;
        case ResultDocumentVersion::edited: return CopyVariant::edited;
        case ResultDocumentVersion::moreLiteral: return CopyVariant::moreLiteral;
        case ResultDocumentVersion::originalClean: return CopyVariant::clean;
        case ResultDocumentVersion::raw: return CopyVariant::raw;
    }
    return CopyVariant::current;
}

// The check runs on each call; a stored text that fails it is treated like a missing one, both
// here in the list of versions and in versionText.
std::optional<std::string> ResultTexts::faithfulMoreLiteral() const {
    if (moreLiteral && isFaithfulTransformation(raw, *moreLiteral)) return moreLiteral;
    return std::nullopt;
}

std::vector<ResultDocumentVersion> availableVersions(const std::optional<ResultTexts>& texts) {
    if (!texts) return {ResultDocumentVersion::clean};
    std::vector<ResultDocumentVersion> versions{ResultDocumentVersion::clean};
    const auto literal = texts->faithfulMoreLiteral();
    if (texts->reduced) versions.push_back(ResultDocumentVersion::reduced);
    if (literal) versions.push_back(ResultDocumentVersion::moreLiteral);
    // Without a correction cleanText() is cleaned itself, so Original Clean would only repeat
    // Clean. With cleaned "A b" and a correction "A c" it is added, unless the more-literal text
    // already reads "A b".
    const bool cleanDiffers = !canonicallyEqual(texts->cleanText(), texts->cleaned);
    const bool literalShowsCleaned = literal && canonicallyEqual(*literal, texts->cleaned);
    if (cleanDiffers && !literalShowsCleaned) versions.push_back(ResultDocumentVersion::originalClean);
    versions.push_back(ResultDocumentVersion::raw);
    return versions;
}

std::string versionText(const ResultTexts& texts, ResultDocumentVersion version) {
    switch (version) {
        case ResultDocumentVersion::clean:
        // availableVersions does not list edited; it reads as Clean because cleanText() already
        // carries the newest correction.
        case ResultDocumentVersion::edited: return texts.cleanText();
        case ResultDocumentVersion::reduced: return texts.reduced.value_or(texts.cleanText());
        case ResultDocumentVersion::moreLiteral: return texts.faithfulMoreLiteral().value_or(texts.cleanText());
        case ResultDocumentVersion::originalClean: return texts.cleaned;
        case ResultDocumentVersion::raw: return texts.raw;
    }
    return texts.cleanText();
}

ResultActionLabel saveEditLabel() { return {"Save and copy", "checkmark", true}; }
ResultActionLabel cancelEditsLabel() { return {"Cancel edits", "xmark", false}; }
// Editing starts from the Clean text whichever version shows, so the label names Clean when
// another one is selected.
ResultActionLabel editLabel(ResultDocumentVersion selected) {
    return {selected == ResultDocumentVersion::clean ? "Edit" : "Edit Clean", "pencil", false};
}
ResultActionLabel reduceLabel(ResultDocumentVersion selected) {
    return {selected == ResultDocumentVersion::clean ? "Reduce" : "Reduce Clean",
            "text.line.first.and.arrowtriangle.forward", false};
}
ResultActionLabel moreLiteralLabel() { return {"More literal", "quote.opening", false}; }
ResultActionLabel copyLabel(ResultDocumentVersion selected, bool copied) {
    if (copied) return {"Copied", "checkmark", true};
    return {copyButtonTitle(selected), "doc.on.doc", true};
}

}  // namespace orvane
