#pragma once
// Small value types of the Activity page.

#include "common/RawValues.h"
#include "common/Uuid.h"

namespace orvane {

// The Activity page's date filter; what each range admits is the page's business.
enum class ActivityDateRange { all, today, last7Days, last30Days };

inline constexpr RawValues<ActivityDateRange, 4> kActivityDateRangeRawValues{{{
    {ActivityDateRange::all, "all"},
    {ActivityDateRange::today, "today"},
    {ActivityDateRange::last7Days, "last7Days"},
    {ActivityDateRange::last30Days, "last30Days"},
}}};

// Which text a copy action copied.
enum class CopyVariant { clean, current, delivery, edited, moreLiteral, raw, reduced };

inline constexpr RawValues<CopyVariant, 7> kCopyVariantRawValues{{{
    {CopyVariant::clean, "clean"},
    {CopyVariant::current, "current"},
    {CopyVariant::delivery, "delivery"},
    {CopyVariant::edited, "edited"},
    {CopyVariant::moreLiteral, "moreLiteral"},
    {CopyVariant::raw, "raw"},
    {CopyVariant::reduced, "reduced"},
}}};

// The brief "copied" mark of the last copy.
struct CopyReceipt {
    Uuid itemID;
    CopyVariant variant = CopyVariant::clean;

    friend bool operator==(const CopyReceipt&, const CopyReceipt&) = default;
};

}  // namespace orvane

template <>
struct std::hash<orvane::CopyReceipt> {
    size_t operator()(const orvane::CopyReceipt& receipt) const noexcept {
        return std::hash<orvane::Uuid>{}(receipt.itemID) * 31 + static_cast<size_t>(receipt.variant);
    }
};
