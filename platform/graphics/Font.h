// Fonts and text measurement over Pango and fontconfig.
//
// A Font is a face name and a size in points. Names are the application's ("Helvetica", "Arial Bold",
// "Courier New", "Marker Felt", ...): a trailing " Bold" / "-Bold" / "-Black" style word selects the
// weight, and the family goes through fontconfig, which substitutes installed metric-compatible fonts
// (Liberation Sans for Arial and Helvetica, Liberation Mono for Courier New). Unknown names fall back
// to the sans-serif default.
//
// Deterministic metrics (for tests): every font resolves to DejaVu Sans Mono with hinting off, so an
// advance is exactly 1233/2048 em per character whatever fonts the machine has. Measurement and
// drawing always agree. Callable from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"

namespace platform {

enum class TextAlignment { Left, Center, Right };
enum class LineBreakMode { WordWrap, CharacterWrap, Clip, HeadTruncation, TailTruncation, MiddleTruncation };

struct Font {
    std::string name;   // as the application names it
    double size = 12;   // points
    Font() = default;
    Font(std::string n, double s) : name(std::move(n)), size(s) {}
    friend bool operator==(const Font&, const Font&) = default;

    static Font fontWithName(const std::string& name, double size) { return {name, size}; }
    static Font systemFont(double size) { return {"Helvetica", size}; }
    static Font boldSystemFont(double size) { return {"Helvetica-Bold", size}; }
    Font withSize(double s) const { return {name, s}; }
    // The height of one line (ascent + descent), points.
    double lineHeight() const;
    double ascender() const;
    double descender() const;  // positive, below the baseline
};

namespace text {

// Size of one line of text (no wrapping).
Size measure(const std::string& text, const Font& font);
// Size of the text laid out within a width (and height; 0 = unlimited) with the break mode.
Size measure(const std::string& text, const Font& font, Size constraint, LineBreakMode mode);
// See the file comment. Off by default; tests switch it on.
void setDeterministicMetrics(bool on);
bool deterministicMetrics();
// The family fontconfig picked for an application font name ("Liberation Sans" for "Arial").
std::string resolvedFamily(const Font& font);

}  // namespace text

}  // namespace platform
