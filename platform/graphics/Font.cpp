// Fonts and text layout over Pango. Every layout is made with metric hinting off and glyph
// positions unrounded, so that sizes are the same at every scale and measured sizes are drawn sizes.

#include "platform/graphics/Font.h"

#include "platform/graphics/CairoLibrary.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>


#include "platform/graphics/TextLayout.h"
#include "platform/foundation/Strings.h"

namespace platform {

namespace {

std::atomic<bool> gDeterministic{false};

// All text work goes through one lock. Pango and fontconfig keep shared caches behind glib's own
// locks, which the thread checker cannot see; one lock of ours makes the ordering plain, and text
// is a small part of any drawing.
std::mutex& textMutex() {
    static std::mutex m;
    return m;
}
constexpr const char* kDeterministicFamily = "DejaVu Sans Mono";

// How a drawn text was shown: all of it, shortened with an ellipsis, or lines left out below the
// box without any sign.
enum class Shown { Whole, Ellipsis, Cut };

// textMutex() held. Every text drawn, one a line ("whole", "ellipsis" or "cut", a tab, the text
// with its line breaks as blanks), appended to the file QUORVANE_TEXT_LOG names: what the screens
// showed, for checking the words a user reads without reading pixels. A text with characters that
// no installed font has (drawn as boxes) gets a line "nofont N" (N such characters) before its
// own. Off (no file) unless the variable is set; a file that cannot be opened leaves it off.
void recordDrawnText(const std::string& text, Shown shown, int unknownGlyphs) {
    static FILE* file = [] {
        const char* path = std::getenv("QUORVANE_TEXT_LOG");
        return path && *path ? std::fopen(path, "a") : nullptr;
    }();
    if (!file || text.empty()) return;
    auto writeText = [&] {
        for (char c : text) std::fputc(c == '\n' ? ' ' : c, file);
        std::fputc('\n', file);
    };
    if (unknownGlyphs > 0) {
        std::fprintf(file, "nofont %d\t", unknownGlyphs);
        writeText();
    }
    std::fputs(shown == Shown::Whole ? "whole\t" : shown == Shown::Ellipsis ? "ellipsis\t" : "cut\t", file);
    writeText();
    std::fflush(file);
}

struct FaceSpec {
    std::string family;
    PangoWeight weight = PANGO_WEIGHT_NORMAL;
    PangoStyle style = PANGO_STYLE_NORMAL;
    PangoStretch stretch = PANGO_STRETCH_NORMAL;
};

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "Arial Bold", "Helvetica-Bold", "HelveticaLT-Condensed-Black", "Courier New", "ArialMT" ...
FaceSpec parseName(const std::string& name) {
    FaceSpec face;
    std::vector<std::string> familyWords;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        std::string w = asciiLowercase(word);
        if (w.size() > 2 && w.compare(w.size() - 2, 2, "mt") == 0) w.resize(w.size() - 2);
        bool styleWord = true;
        if (w == "bold" || w == "semibold" || w == "demibold") face.weight = PANGO_WEIGHT_BOLD;
        else if (w == "black" || w == "heavy" || w == "extrabold") face.weight = PANGO_WEIGHT_HEAVY;
        else if (w == "light" || w == "thin") face.weight = PANGO_WEIGHT_LIGHT;
        else if (w == "medium") face.weight = PANGO_WEIGHT_MEDIUM;
        else if (w == "italic" || w == "oblique") face.style = PANGO_STYLE_ITALIC;
        else if (w == "bolditalic" || w == "boldoblique") face.weight = PANGO_WEIGHT_BOLD, face.style = PANGO_STYLE_ITALIC;
        else if (w == "condensed" || w == "cond") face.stretch = PANGO_STRETCH_CONDENSED;
        else if (w == "condensedblack" || w == "condblack") face.stretch = PANGO_STRETCH_CONDENSED, face.weight = PANGO_WEIGHT_HEAVY;
        else if (w == "condensedbold" || w == "condbold") face.stretch = PANGO_STRETCH_CONDENSED, face.weight = PANGO_WEIGHT_BOLD;
        else if (w == "regular" || w == "roman" || w == "upright" || w == "normal" || w == "book") {}
        else styleWord = false;
        if (!styleWord) familyWords.push_back(word);
        word.clear();
    };
    for (char c : name) {
        if (c == ' ' || c == '-') flush();
        else word += c;
    }
    flush();
    std::string family;
    for (size_t i = 0; i < familyWords.size(); ++i) family += (i ? " " : "") + familyWords[i];
    std::string lf = asciiLowercase(family);
    // Families of the original platform and their PostScript spellings, mapped to the names
    // fontconfig's metric aliases know.
    // Arial is metric-compatible with Helvetica, and fontconfig knows its substitutes best. The
    // metric-compatible faces have no condensed cut, so a condensed Helvetica ("HelveticaLT-
    // Condensed-Black", "Helvetica LT CondensedBlack") is drawn in Noto Sans, whose condensed
    // widths come in every weight up to black (fonts-noto-extra).
    if (startsWith(lf, "helvetica") && face.stretch != PANGO_STRETCH_NORMAL) family = "Noto Sans";
    else if (startsWith(lf, "helvetica")) family = "Arial";
    else if (lf == "arial" || lf == "arialmt") family = "Arial";
    else if (lf == "courier new" || startsWith(lf, "couriernew")) family = "Courier New";
    else if (lf == "times new roman" || startsWith(lf, "timesnewroman")) family = "Times New Roman";
    else if (lf == "system" || family.empty()) family = "Arial";
    face.family = family;
    return face;
}

PangoFontDescription* describe(const Font& font) {
    PangoFontDescription* d = pango_font_description_new();
    FaceSpec face = parseName(font.name);
    if (gDeterministic.load(std::memory_order_relaxed)) {
        pango_font_description_set_family(d, kDeterministicFamily);
        pango_font_description_set_weight(d, face.weight >= PANGO_WEIGHT_BOLD ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    } else {
        pango_font_description_set_family(d, face.family.c_str());
        pango_font_description_set_weight(d, face.weight);
        pango_font_description_set_style(d, face.style);
        pango_font_description_set_stretch(d, face.stretch);
    }
    double size = font.size > 0 ? font.size : 12;
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    return d;
}

void configureContext(PangoContext* ctx) {
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    if (gDeterministic.load(std::memory_order_relaxed)) {
        cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    }
    pango_cairo_context_set_font_options(ctx, opts);
    cairo_font_options_destroy(opts);
    pango_context_set_round_glyph_positions(ctx, FALSE);
}

// One font map and one measuring context for the process, used only under textMutex(): Pango's
// per-thread default maps would be torn down at thread exit outside any lock of ours.
struct Shared {
    PangoFontMap* map = nullptr;
    PangoContext* measuring = nullptr;
    bool deterministic = false;  // the switch when `measuring` was configured
};

Shared& shared() {
    static Shared s;
    return s;
}

#if defined(__SANITIZE_ADDRESS__)
// Under the leak checker the font caches are handed back at exit, so that what Pango and cairo
// keep for the life of the process is not reported. Not done in normal builds: another thread
// may still be drawing while the process exits.
void releaseFontCaches() {
    std::lock_guard lock(textMutex());
    Shared& sh = shared();
    if (sh.measuring) g_object_unref(sh.measuring);
    if (sh.map) g_object_unref(sh.map);
    sh.measuring = nullptr;
    sh.map = nullptr;
    // cairo's static caches are not reset here: cairo asserts when a font is still referenced by
    // something released later in the exit sequence, which made test programs abort at random.
}

}  // namespace
}  // namespace platform

// fontconfig keeps a few blocks of its parsed configuration unreachable for the life of the
// process; that is its own, and once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }

namespace platform {
namespace {
#endif

#if defined(__SANITIZE_THREAD__)
}  // namespace
}  // namespace platform

// Pango initialises fontconfig on a thread of its own and glib orders its caches with futex-based
// locks that the thread checker cannot see; our own use of them is serialised by textMutex().
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libpangoft2-1.0.so\nrace:libharfbuzz.so\n";
}

namespace platform {
namespace {
#endif

// textMutex() held.
PangoFontMap* fontMap() {
    Shared& sh = shared();
    if (!sh.map) {
        sh.map = pango_cairo_font_map_new();
#if defined(__SANITIZE_ADDRESS__)
        std::atexit(releaseFontCaches);
#endif
    }
    return sh.map;
}

// textMutex() held.
PangoContext* measuringContext() {
    Shared& sh = shared();
    const bool deterministic = gDeterministic.load(std::memory_order_relaxed);
    if (!sh.measuring) {
        sh.measuring = pango_font_map_create_context(fontMap());
        sh.deterministic = deterministic;
        configureContext(sh.measuring);
    } else if (sh.deterministic != deterministic) {
        sh.deterministic = deterministic;
        configureContext(sh.measuring);
    }
    return sh.measuring;
}

struct Laid {
    double width = 0;   // points, widest shown line
    double height = 0;  // points, down to the bottom of the last shown line
    bool linesLeftOut = false;  // lines below the height are not shown
};

bool truncates(LineBreakMode m) {
    return m == LineBreakMode::HeadTruncation || m == LineBreakMode::TailTruncation ||
           m == LineBreakMode::MiddleTruncation;
}

// Sets up `layout` and answers what of it is shown within width x height (0 = unlimited).
Laid configure(PangoLayout* layout, const std::string& text, const Font& font, double width, double height,
               TextAlignment alignment, LineBreakMode mode, bool wrap) {
    PangoFontDescription* d = describe(font);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    // Invalid UTF-8 would be refused by Pango; show what is valid.
    const char* end = nullptr;
    if (g_utf8_validate(text.data(), gssize(text.size()), &end)) {
        pango_layout_set_text(layout, text.data(), int(text.size()));
    } else {
        gchar* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
        pango_layout_set_text(layout, fixed, -1);
        g_free(fixed);
    }
    pango_layout_set_alignment(layout, alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                       : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                           : PANGO_ALIGN_LEFT);
    if (wrap && width > 0) {
        pango_layout_set_width(layout, int(std::min(width * PANGO_SCALE, double(INT_MAX / 2))));
        pango_layout_set_wrap(layout, mode == LineBreakMode::CharacterWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
        if (truncates(mode)) {
            pango_layout_set_ellipsize(layout, mode == LineBreakMode::HeadTruncation     ? PANGO_ELLIPSIZE_START
                                               : mode == LineBreakMode::MiddleTruncation ? PANGO_ELLIPSIZE_MIDDLE
                                                                                         : PANGO_ELLIPSIZE_END);
            // A positive height keeps the lines that fit (at least one) and ellipsizes the last.
            pango_layout_set_height(layout, height > 0 ? int(std::min(height * PANGO_SCALE, double(INT_MAX / 2)))
                                                       : INT_MAX / 2);
        }
    } else {
        pango_layout_set_width(layout, -1);
    }
    Laid laid;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    bool first = true;
    do {
        PangoRectangle logical{};
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        double bottom = double(logical.y + logical.height) / PANGO_SCALE;
        // Lines below the height are cut; the first line always shows.
        if (!first && height > 0 && bottom > height + 1e-6) {
            laid.linesLeftOut = true;
            break;
        }
        laid.height = bottom;
        laid.width = std::max(laid.width, double(logical.width) / PANGO_SCALE);
        first = false;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return laid;
}

Size rounded(const Laid& l) { return {std::ceil(l.width - 1e-6), std::ceil(l.height - 1e-6)}; }

}  // namespace

double Font::lineHeight() const { return ascender() + descender(); }

double Font::ascender() const {
    std::lock_guard lock(textMutex());
    PangoFontDescription* d = describe(*this);
    PangoFontMetrics* m = pango_context_get_metrics(measuringContext(), d, nullptr);
    double v = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return v;
}

double Font::descender() const {
    std::lock_guard lock(textMutex());
    PangoFontDescription* d = describe(*this);
    PangoFontMetrics* m = pango_context_get_metrics(measuringContext(), d, nullptr);
    double v = double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    return v;
}

namespace {

// textMutex() held. The description of the face the font map gives for `font` (the caller frees
// it), or null when it gives none.
PangoFontDescription* describeLoaded(const Font& font) {
    PangoFontDescription* d = describe(font);
    PangoFont* f = pango_font_map_load_font(fontMap(), measuringContext(), d);
    pango_font_description_free(d);
    if (!f) return nullptr;
    PangoFontDescription* real = pango_font_describe(f);
    g_object_unref(f);
    return real;
}

}  // namespace

namespace text {

Size measure(const std::string& s, const Font& font) {
    std::lock_guard lock(textMutex());
    PangoLayout* layout = pango_layout_new(measuringContext());
    Laid l = configure(layout, s, font, 0, 0, TextAlignment::Left, LineBreakMode::Clip, false);
    g_object_unref(layout);
    return rounded(l);
}

Size measure(const std::string& s, const Font& font, Size constraint, LineBreakMode mode) {
    std::lock_guard lock(textMutex());
    PangoLayout* layout = pango_layout_new(measuringContext());
    Laid l = configure(layout, s, font, constraint.width, constraint.height, TextAlignment::Left, mode, true);
    g_object_unref(layout);
    Size out = rounded(l);
    if (constraint.width > 0) out.width = std::min(out.width, std::ceil(constraint.width));
    return out;
}

void setDeterministicMetrics(bool on) { gDeterministic.store(on); }
bool deterministicMetrics() { return gDeterministic.load(); }

std::string resolvedFamily(const Font& font) {
    std::lock_guard lock(textMutex());
    PangoFontDescription* real = describeLoaded(font);
    if (!real) return "";
    std::string family = pango_font_description_get_family(real) ? pango_font_description_get_family(real) : "";
    pango_font_description_free(real);
    return family;
}

}  // namespace text

namespace textlayout {

// textMutex() held. A layout for drawing into `cr` (its transform and surface options).
static PangoLayout* layoutFor(cairo_t* cr) {
    PangoContext* ctx = pango_font_map_create_context(fontMap());
    configureContext(ctx);
    pango_cairo_update_context(cr, ctx);
    PangoLayout* layout = pango_layout_new(ctx);
    g_object_unref(ctx);  // the layout keeps it
    return layout;
}

Size draw(_cairo* cr, const std::string& text, const Rect& rect, const Font& font, TextAlignment alignment,
          LineBreakMode mode) {
    std::lock_guard lock(textMutex());
    PangoLayout* layout = layoutFor(cr);
    Laid l = configure(layout, text, font, rect.width(), rect.height(), alignment, mode, true);
    recordDrawnText(text, pango_layout_is_ellipsized(layout) ? Shown::Ellipsis : l.linesLeftOut ? Shown::Cut : Shown::Whole,
                    pango_layout_get_unknown_glyphs_count(layout));
    cairo_save(cr);
    // Whole lines only: cut below the last line that fits; Clip also cuts at the sides.
    if (mode == LineBreakMode::Clip)
        cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), std::max(0.0, l.height));
    else
        cairo_rectangle(cr, rect.x() - 1e4, rect.y(), rect.width() + 2e4, std::max(0.0, l.height));
    cairo_clip(cr);
    cairo_move_to(cr, rect.x(), rect.y());
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    Size out = rounded(l);
    if (rect.width() > 0) out.width = std::min(out.width, std::ceil(rect.width()));
    return out;
}

std::string resolvedFace(const Font& font) {
    std::lock_guard lock(textMutex());
    PangoFontDescription* real = describeLoaded(font);
    if (!real) return "";
    pango_font_description_unset_fields(real, PANGO_FONT_MASK_SIZE);
    gchar* text = pango_font_description_to_string(real);
    std::string face = text ? text : "";
    g_free(text);
    pango_font_description_free(real);
    return face;
}

Size drawLine(_cairo* cr, const std::string& text, Point point, const Font& font) {
    std::lock_guard lock(textMutex());
    PangoLayout* layout = layoutFor(cr);
    Laid l = configure(layout, text, font, 0, 0, TextAlignment::Left, LineBreakMode::Clip, false);
    recordDrawnText(text, Shown::Whole, pango_layout_get_unknown_glyphs_count(layout));
    cairo_move_to(cr, point.x, point.y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return rounded(l);
}

}  // namespace textlayout

}  // namespace platform
