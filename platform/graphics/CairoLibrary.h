// CairoLibrary: cairo, Pango and the GLib objects under them, loaded when something is first
// drawn or measured, not with the program: they and the libraries they bring (fontconfig,
// FreeType, HarfBuzz, pixman, X11's client libraries...) are some thirty shared objects, about
// half of what the loader maps and relocates at start-up, and a headless run that imports and
// mixes draws nothing with them (its images are made pixel by pixel and written with libpng).
// A file that calls cairo, Pango or GLib includes this header instead of theirs: the macros below send
// every call it makes through the loaded table (a function used here for the first time is added
// to the list; the program links none of these libraries, so a function missing from the list is
// an undefined reference in the build). A system without them ends the program at its first use,
// saying so.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

// Each name must be a function declared by the headers above, since its type is taken from there.
// The list is expanded twice: into the members of CairoApi and into the lookups of cairoApi(). A
// new function needs its entry here and its own macro below: with the entry alone, calls still go
// to the library's symbol and fail to link; with the macro alone, the member does not exist. All
// names are looked up together, so one that the installed library lacks ends the program even if
// it is not called in that run.
#define QV_CAIRO_FUNCTIONS(X) \
    X(cairo_append_path) X(cairo_arc) X(cairo_arc_negative) X(cairo_clip) X(cairo_clip_extents) \
    X(cairo_close_path) X(cairo_copy_path) X(cairo_create) X(cairo_curve_to) X(cairo_destroy) X(cairo_fill) \
    X(cairo_fill_preserve) X(cairo_font_options_create) X(cairo_font_options_destroy) \
    X(cairo_font_options_set_antialias) X(cairo_font_options_set_hint_metrics) \
    X(cairo_font_options_set_hint_style) X(cairo_get_current_point) X(cairo_get_matrix) X(cairo_get_source) \
    X(cairo_has_current_point) X(cairo_image_surface_create) X(cairo_image_surface_create_for_data) \
    X(cairo_image_surface_get_data) X(cairo_image_surface_get_height) X(cairo_image_surface_get_stride) \
    X(cairo_image_surface_get_width) X(cairo_line_to) X(cairo_mask) X(cairo_mask_surface) X(cairo_matrix_init) \
    X(cairo_matrix_init_identity) X(cairo_matrix_init_scale) X(cairo_matrix_invert) X(cairo_matrix_multiply) \
    X(cairo_matrix_translate) X(cairo_move_to) X(cairo_new_path) X(cairo_new_sub_path) \
    X(cairo_paint_with_alpha) X(cairo_path_destroy) X(cairo_pattern_add_color_stop_rgba) \
    X(cairo_pattern_create_for_surface) X(cairo_pattern_create_linear) X(cairo_pattern_create_radial) \
    X(cairo_pattern_destroy) X(cairo_pattern_set_extend) X(cairo_pattern_set_filter) \
    X(cairo_pattern_set_matrix) X(cairo_pop_group_to_source) X(cairo_push_group) X(cairo_rectangle) \
    X(cairo_reference) X(cairo_restore) X(cairo_rotate) X(cairo_save) X(cairo_scale) X(cairo_set_antialias) \
    X(cairo_set_dash) X(cairo_set_fill_rule) X(cairo_set_line_cap) X(cairo_set_line_join) \
    X(cairo_set_line_width) X(cairo_set_operator) X(cairo_set_source) X(cairo_set_source_rgba) \
    X(cairo_set_source_surface) X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_flush) \
    X(cairo_surface_mark_dirty) X(cairo_surface_status) X(cairo_transform) X(cairo_translate) X(g_free) \
    X(g_object_unref) X(g_utf8_make_valid) X(g_utf8_validate) X(pango_cairo_context_set_font_options) \
    X(pango_cairo_font_map_new) X(pango_cairo_show_layout) X(pango_cairo_update_context) \
    X(pango_context_get_metrics) X(pango_context_set_round_glyph_positions) X(pango_font_describe) \
    X(pango_font_description_free) X(pango_font_description_get_family) X(pango_font_description_new) \
    X(pango_font_description_set_absolute_size) X(pango_font_description_set_family) \
    X(pango_font_description_set_stretch) X(pango_font_description_set_style) \
    X(pango_font_description_set_weight) X(pango_font_description_to_string) \
    X(pango_font_description_unset_fields) X(pango_font_map_create_context) X(pango_font_map_load_font) \
    X(pango_font_metrics_get_ascent) X(pango_font_metrics_get_descent) X(pango_font_metrics_unref) \
    X(pango_layout_get_iter) X(pango_layout_get_unknown_glyphs_count) X(pango_layout_is_ellipsized) X(pango_layout_iter_free) X(pango_layout_iter_get_line_extents) \
    X(pango_layout_iter_next_line) X(pango_layout_new) X(pango_layout_set_alignment) \
    X(pango_layout_set_ellipsize) X(pango_layout_set_font_description) X(pango_layout_set_height) \
    X(pango_layout_set_text) X(pango_layout_set_width) X(pango_layout_set_wrap)

namespace platform {

// Holds one function pointer per listed name, spelled like the function, so that a call reads the
// same through the table. A name that is not found ends the program while the table is being
// filled, so callers need no null test before a call.
struct CairoApi {
// decltype copies the exact signature from the library's header, so arguments are checked and
// converted as in a direct call. Its operand is not evaluated, so taking the address here makes no
// reference to the symbol and the program still links without the library.
#define QV_CAIRO_MEMBER(name) decltype(&::name) name = nullptr;
    QV_CAIRO_FUNCTIONS(QV_CAIRO_MEMBER)
#undef QV_CAIRO_MEMBER
};

// The table, loaded on first use (any thread).
const CairoApi& cairoApi();

}  // namespace platform

// From here on a call with this name becomes a call through the table. A macro is not expanded
// again inside its own replacement, so the second mention reaches the member. These macros act
// only where a parenthesis follows the name: a bare cairo_destroy, given as a callback or deleter
// for example, still means the library's own symbol, which the program does not link. Wrap such a
// use in a lambda that makes the call.
#define cairo_append_path(...) ::platform::cairoApi().cairo_append_path(__VA_ARGS__)
// The leading :: makes the macro work from within any namespace. The macros also rewrite
// declarations that use these names, so the real headers have to be read first; the includes above
// see to that, and their guards turn a later include into nothing.
#define cairo_arc(...) ::platform::cairoApi().cairo_arc(__VA_ARGS__)
#define cairo_arc_negative(...) ::platform::cairoApi().cairo_arc_negative(__VA_ARGS__)
// Uses up the current path, which is why clipToRect puts it under a PathKeeper. A clip can only
// shrink; restoring a saved state is the way to widen it again.
#define cairo_clip(...) ::platform::cairoApi().cairo_clip(__VA_ARGS__)
#define cairo_clip_extents(...) ::platform::cairoApi().cairo_clip_extents(__VA_ARGS__)
#define cairo_close_path(...) ::platform::cairoApi().cairo_close_path(__VA_ARGS__)
// The copy belongs to the caller and goes back through cairo_path_destroy. It is in user
// coordinates, so it must be appended under the same matrix. A failure shows in its status, not as
// a null pointer.
#define cairo_copy_path(...) ::platform::cairoApi().cairo_copy_path(__VA_ARGS__)
#define cairo_create(...) ::platform::cairoApi().cairo_create(__VA_ARGS__)
#define cairo_curve_to(...) ::platform::cairoApi().cairo_curve_to(__VA_ARGS__)
#define cairo_destroy(...) ::platform::cairoApi().cairo_destroy(__VA_ARGS__)
#define cairo_fill(...) ::platform::cairoApi().cairo_fill(__VA_ARGS__)
#define cairo_fill_preserve(...) ::platform::cairoApi().cairo_fill_preserve(__VA_ARGS__)
#define cairo_font_options_create(...) ::platform::cairoApi().cairo_font_options_create(__VA_ARGS__)
#define cairo_font_options_destroy(...) ::platform::cairoApi().cairo_font_options_destroy(__VA_ARGS__)
#define cairo_font_options_set_antialias(...) ::platform::cairoApi().cairo_font_options_set_antialias(__VA_ARGS__)
#define cairo_font_options_set_hint_metrics(...) ::platform::cairoApi().cairo_font_options_set_hint_metrics(__VA_ARGS__)
#define cairo_font_options_set_hint_style(...) ::platform::cairoApi().cairo_font_options_set_hint_style(__VA_ARGS__)
#define cairo_get_current_point(...) ::platform::cairoApi().cairo_get_current_point(__VA_ARGS__)
#define cairo_get_matrix(...) ::platform::cairoApi().cairo_get_matrix(__VA_ARGS__)
// The pattern is borrowed from the context: change its filter or extend, but do not destroy it.
#define cairo_get_source(...) ::platform::cairoApi().cairo_get_source(__VA_ARGS__)
#define cairo_has_current_point(...) ::platform::cairoApi().cairo_has_current_point(__VA_ARGS__)
// Failure gives a surface in an error state, not null, so callers ask cairo_surface_status and
// still destroy what they got.
#define cairo_image_surface_create(...) ::platform::cairoApi().cairo_image_surface_create(__VA_ARGS__)
// Neither copies nor owns the pixels: they have to stay in place for as long as the surface is
// used.
#define cairo_image_surface_create_for_data(...) ::platform::cairoApi().cairo_image_surface_create_for_data(__VA_ARGS__)
// For direct access to the bytes, flush the surface before and mark it dirty after writing, or
// cairo may work with stale contents.
#define cairo_image_surface_get_data(...) ::platform::cairoApi().cairo_image_surface_get_data(__VA_ARGS__)
#define cairo_image_surface_get_height(...) ::platform::cairoApi().cairo_image_surface_get_height(__VA_ARGS__)
// Rows may be padded, so step by this and not by the width: an A8 surface 5 pixels wide has rows
// of 8 bytes.
#define cairo_image_surface_get_stride(...) ::platform::cairoApi().cairo_image_surface_get_stride(__VA_ARGS__)
#define cairo_image_surface_get_width(...) ::platform::cairoApi().cairo_image_surface_get_width(__VA_ARGS__)
#define cairo_line_to(...) ::platform::cairoApi().cairo_line_to(__VA_ARGS__)
#define cairo_mask(...) ::platform::cairoApi().cairo_mask(__VA_ARGS__)
#define cairo_mask_surface(...) ::platform::cairoApi().cairo_mask_surface(__VA_ARGS__)
#define cairo_matrix_init(...) ::platform::cairoApi().cairo_matrix_init(__VA_ARGS__)
#define cairo_matrix_init_identity(...) ::platform::cairoApi().cairo_matrix_init_identity(__VA_ARGS__)
#define cairo_matrix_init_scale(...) ::platform::cairoApi().cairo_matrix_init_scale(__VA_ARGS__)
// Works in place and reports a matrix that has no inverse through its status, so the result must
// be checked before use.
#define cairo_matrix_invert(...) ::platform::cairoApi().cairo_matrix_invert(__VA_ARGS__)
// The order matters: the result applies the second argument first and the third after it.
#define cairo_matrix_multiply(...) ::platform::cairoApi().cairo_matrix_multiply(__VA_ARGS__)
#define cairo_matrix_translate(...) ::platform::cairoApi().cairo_matrix_translate(__VA_ARGS__)
#define cairo_move_to(...) ::platform::cairoApi().cairo_move_to(__VA_ARGS__)
#define cairo_new_path(...) ::platform::cairoApi().cairo_new_path(__VA_ARGS__)
#define cairo_new_sub_path(...) ::platform::cairoApi().cairo_new_sub_path(__VA_ARGS__)
// Covers the whole clip and takes no path, so whatever limits the painted area has to be clipped
// beforehand.
#define cairo_paint_with_alpha(...) ::platform::cairoApi().cairo_paint_with_alpha(__VA_ARGS__)
#define cairo_path_destroy(...) ::platform::cairoApi().cairo_path_destroy(__VA_ARGS__)
#define cairo_pattern_add_color_stop_rgba(...) ::platform::cairoApi().cairo_pattern_add_color_stop_rgba(__VA_ARGS__)
// The pattern holds its own reference, so the caller may destroy the surface right after this
// call.
#define cairo_pattern_create_for_surface(...) ::platform::cairoApi().cairo_pattern_create_for_surface(__VA_ARGS__)
#define cairo_pattern_create_linear(...) ::platform::cairoApi().cairo_pattern_create_linear(__VA_ARGS__)
#define cairo_pattern_create_radial(...) ::platform::cairoApi().cairo_pattern_create_radial(__VA_ARGS__)
#define cairo_pattern_destroy(...) ::platform::cairoApi().cairo_pattern_destroy(__VA_ARGS__)
#define cairo_pattern_set_extend(...) ::platform::cairoApi().cairo_pattern_set_extend(__VA_ARGS__)
#define cairo_pattern_set_filter(...) ::platform::cairoApi().cairo_pattern_set_filter(__VA_ARGS__)
// The matrix leads from user space to the pattern, the opposite of placing it: a larger scale
// makes the picture smaller.
#define cairo_pattern_set_matrix(...) ::platform::cairoApi().cairo_pattern_set_matrix(__VA_ARGS__)
// Pairs with cairo_push_group and brings back the state saved there. Groups and saves must close
// in the reverse order of opening.
#define cairo_pop_group_to_source(...) ::platform::cairoApi().cairo_pop_group_to_source(__VA_ARGS__)
#define cairo_push_group(...) ::platform::cairoApi().cairo_push_group(__VA_ARGS__)
#define cairo_rectangle(...) ::platform::cairoApi().cairo_rectangle(__VA_ARGS__)
#define cairo_reference(...) ::platform::cairoApi().cairo_reference(__VA_ARGS__)
// The current path is not part of what is saved and restored, so code that must keep it has to
// copy it.
#define cairo_restore(...) ::platform::cairoApi().cairo_restore(__VA_ARGS__)
#define cairo_rotate(...) ::platform::cairoApi().cairo_rotate(__VA_ARGS__)
#define cairo_save(...) ::platform::cairoApi().cairo_save(__VA_ARGS__)
#define cairo_scale(...) ::platform::cairoApi().cairo_scale(__VA_ARGS__)
#define cairo_set_antialias(...) ::platform::cairoApi().cairo_set_antialias(__VA_ARGS__)
#define cairo_set_dash(...) ::platform::cairoApi().cairo_set_dash(__VA_ARGS__)
#define cairo_set_fill_rule(...) ::platform::cairoApi().cairo_set_fill_rule(__VA_ARGS__)
#define cairo_set_line_cap(...) ::platform::cairoApi().cairo_set_line_cap(__VA_ARGS__)
#define cairo_set_line_join(...) ::platform::cairoApi().cairo_set_line_join(__VA_ARGS__)
#define cairo_set_line_width(...) ::platform::cairoApi().cairo_set_line_width(__VA_ARGS__)
#define cairo_set_operator(...) ::platform::cairoApi().cairo_set_operator(__VA_ARGS__)
#define cairo_set_source(...) ::platform::cairoApi().cairo_set_source(__VA_ARGS__)
#define cairo_set_source_rgba(...) ::platform::cairoApi().cairo_set_source_rgba(__VA_ARGS__)
// Makes a new pattern with default filter and extend, so both have to be set again after each
// call.
#define cairo_set_source_surface(...) ::platform::cairoApi().cairo_set_source_surface(__VA_ARGS__)
#define cairo_stroke(...) ::platform::cairoApi().cairo_stroke(__VA_ARGS__)
#define cairo_surface_destroy(...) ::platform::cairoApi().cairo_surface_destroy(__VA_ARGS__)
#define cairo_surface_flush(...) ::platform::cairoApi().cairo_surface_flush(__VA_ARGS__)
#define cairo_surface_mark_dirty(...) ::platform::cairoApi().cairo_surface_mark_dirty(__VA_ARGS__)
#define cairo_surface_status(...) ::platform::cairoApi().cairo_surface_status(__VA_ARGS__)
#define cairo_transform(...) ::platform::cairoApi().cairo_transform(__VA_ARGS__)
#define cairo_translate(...) ::platform::cairoApi().cairo_translate(__VA_ARGS__)
// Releases strings that GLib or Pango allocated, such as those from g_utf8_make_valid and
// pango_font_description_to_string.
#define g_free(...) ::platform::cairoApi().g_free(__VA_ARGS__)
// For real GObjects such as font maps, Pango contexts and layouts. Font descriptions, metrics and
// layout iterators are not GObjects and have release functions of their own.
#define g_object_unref(...) ::platform::cairoApi().g_object_unref(__VA_ARGS__)
#define g_utf8_make_valid(...) ::platform::cairoApi().g_utf8_make_valid(__VA_ARGS__)
#define g_utf8_validate(...) ::platform::cairoApi().g_utf8_validate(__VA_ARGS__)
#define pango_cairo_context_set_font_options(...) ::platform::cairoApi().pango_cairo_context_set_font_options(__VA_ARGS__)
#define pango_cairo_font_map_new(...) ::platform::cairoApi().pango_cairo_font_map_new(__VA_ARGS__)
#define pango_cairo_show_layout(...) ::platform::cairoApi().pango_cairo_show_layout(__VA_ARGS__)
#define pango_cairo_update_context(...) ::platform::cairoApi().pango_cairo_update_context(__VA_ARGS__)
#define pango_context_get_metrics(...) ::platform::cairoApi().pango_context_get_metrics(__VA_ARGS__)
#define pango_context_set_round_glyph_positions(...) ::platform::cairoApi().pango_context_set_round_glyph_positions(__VA_ARGS__)
#define pango_font_describe(...) ::platform::cairoApi().pango_font_describe(__VA_ARGS__)
#define pango_font_description_free(...) ::platform::cairoApi().pango_font_description_free(__VA_ARGS__)
// The string belongs to the description: copy it if it must outlive that, and do not pass it to
// g_free.
#define pango_font_description_get_family(...) ::platform::cairoApi().pango_font_description_get_family(__VA_ARGS__)
#define pango_font_description_new(...) ::platform::cairoApi().pango_font_description_new(__VA_ARGS__)
// Takes Pango units, 1024 to one device unit, so a size of 12 is passed as 12288.
#define pango_font_description_set_absolute_size(...) ::platform::cairoApi().pango_font_description_set_absolute_size(__VA_ARGS__)
#define pango_font_description_set_family(...) ::platform::cairoApi().pango_font_description_set_family(__VA_ARGS__)
#define pango_font_description_set_stretch(...) ::platform::cairoApi().pango_font_description_set_stretch(__VA_ARGS__)
#define pango_font_description_set_style(...) ::platform::cairoApi().pango_font_description_set_style(__VA_ARGS__)
#define pango_font_description_set_weight(...) ::platform::cairoApi().pango_font_description_set_weight(__VA_ARGS__)
#define pango_font_description_to_string(...) ::platform::cairoApi().pango_font_description_to_string(__VA_ARGS__)
#define pango_font_description_unset_fields(...) ::platform::cairoApi().pango_font_description_unset_fields(__VA_ARGS__)
#define pango_font_map_create_context(...) ::platform::cairoApi().pango_font_map_create_context(__VA_ARGS__)
#define pango_font_map_load_font(...) ::platform::cairoApi().pango_font_map_load_font(__VA_ARGS__)
// Also in Pango units: 15360 means 15. Divide by PANGO_SCALE before mixing it with cairo
// coordinates.
#define pango_font_metrics_get_ascent(...) ::platform::cairoApi().pango_font_metrics_get_ascent(__VA_ARGS__)
#define pango_font_metrics_get_descent(...) ::platform::cairoApi().pango_font_metrics_get_descent(__VA_ARGS__)
#define pango_font_metrics_unref(...) ::platform::cairoApi().pango_font_metrics_unref(__VA_ARGS__)
#define pango_layout_get_iter(...) ::platform::cairoApi().pango_layout_get_iter(__VA_ARGS__)
#define pango_layout_get_unknown_glyphs_count(...) ::platform::cairoApi().pango_layout_get_unknown_glyphs_count(__VA_ARGS__)
#define pango_layout_is_ellipsized(...) ::platform::cairoApi().pango_layout_is_ellipsized(__VA_ARGS__)
#define pango_layout_iter_free(...) ::platform::cairoApi().pango_layout_iter_free(__VA_ARGS__)
#define pango_layout_iter_get_line_extents(...) ::platform::cairoApi().pango_layout_iter_get_line_extents(__VA_ARGS__)
// A new iterator already stands on the first line, so a loop handles the line first and then calls
// this, stopping on false.
#define pango_layout_iter_next_line(...) ::platform::cairoApi().pango_layout_iter_next_line(__VA_ARGS__)
#define pango_layout_new(...) ::platform::cairoApi().pango_layout_new(__VA_ARGS__)
#define pango_layout_set_alignment(...) ::platform::cairoApi().pango_layout_set_alignment(__VA_ARGS__)
#define pango_layout_set_ellipsize(...) ::platform::cairoApi().pango_layout_set_ellipsize(__VA_ARGS__)
#define pango_layout_set_font_description(...) ::platform::cairoApi().pango_layout_set_font_description(__VA_ARGS__)
#define pango_layout_set_height(...) ::platform::cairoApi().pango_layout_set_height(__VA_ARGS__)
#define pango_layout_set_text(...) ::platform::cairoApi().pango_layout_set_text(__VA_ARGS__)
// In Pango units, with -1 for no limit: 200 is passed as 204800. Wrapping, ellipsis and alignment
// depend on this width.
#define pango_layout_set_width(...) ::platform::cairoApi().pango_layout_set_width(__VA_ARGS__)
#define pango_layout_set_wrap(...) ::platform::cairoApi().pango_layout_set_wrap(__VA_ARGS__)
