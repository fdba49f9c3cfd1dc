/*
 * Shows a small fixed-size GTK window where the viewer picks a resolution and a fullscreen flag,
 * then returns that choice. RunLauncher sets up the toolkit once, then fills a LauncherWindow on
 * its own stack with the main loop, the widgets, two fonts, the pre-scaled banner and the result.
 * Every signal handler receives a pointer to that struct. The background, both buttons and the
 * check box are painted by the draw handlers here, and each returns TRUE so the toolkit's own
 * drawing of that widget is skipped. QUIT or LAUNCH destroys the window, the destroy handler stops
 * the loop, and RunLauncher then frees what it made and returns the choice, which LauncherMain
 * passes to the player.
 */
#include "player/Launcher.h"

#include "player/LauncherBanner.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// Channels run from 0 to 255; s_SetColour turns them into cairo's 0 to 1 range.
struct Rgb {
    int r, g, b;
};

// Top-left corner and size, in the window's client pixels.
struct Rect {
    int x, y, width, height;
};

// Colours of the window.
constexpr Rgb kWindowBackground{10, 10, 15};
// The style sheet below repeats these values as literals, so changing a constant here does not
// recolour the combo box or its drop-down list.
constexpr Rgb kListBackground{18, 18, 26};
constexpr Rgb kBannerBand{6, 6, 11};
// Used for the band's bottom line, the button outlines and captions, and the check box border
// under the pointer.
constexpr Rgb kAccentLine{224, 240, 240};
// Used for the line two rows above the band's edge and for the check box border at rest.
constexpr Rgb kShadowLine{112, 120, 128};
constexpr Rgb kLabelText{112, 104, 96};
constexpr Rgb kControlText{232, 224, 208};
constexpr Rgb kButtonFill{32, 32, 32};
constexpr Rgb kQuitHover{64, 64, 64};
constexpr Rgb kLaunchHover{96, 96, 96};

// Layout in client pixels.
constexpr int kBannerHeight = 160;
// The combo box sits 24 px tall and 504 px wide, leaving 28 px margins in the 560 px wide window.
constexpr Rect kResolutionList{28, 190, 504, 24};
constexpr Rect kFullscreenBox{28, 238, 16, 26};
constexpr Rect kQuitButton{28, 362, 244, 36};
constexpr Rect kLaunchButton{288, 362, 244, 36};
// Written as right minus left and bottom minus top: 252 x 18 px, from (28, 170). It serves as the
// clip rectangle for the "RESOLUTION" label.
constexpr Rect kResolutionLabel{28, 170, 280 - 28, 188 - 170};
// 252 x 18 px from (48, 240), to the right of the 16 px check box at x = 28.
constexpr Rect kFullscreenLabel{48, 240, 300 - 48, 258 - 240};
// The banner is scaled to fit inside this box, which is as wide as the resolution list.
constexpr float kBannerMaxWidth = 504.0f;
// 136 rows in the 160-row band leave at least 12 rows above and below a banner limited by its
// height.
constexpr float kBannerMaxHeight = 136.0f;

// An absolute size in pixels, not points; s_MakeFont multiplies it by PANGO_SCALE.
constexpr int kFontHeight = 14;
// A comma-separated family list, so Pango falls back to the generic sans-serif family when the
// first face is missing.
constexpr const char* kFontFamily = "Segoe UI,sans-serif";

// The combo box is drawn by the toolkit: dress it in the window's colours and font. Its
// list drops down below the field; being a window of its own, its rules are unscoped.
constexpr const char* kStyleSheet = R"css(
window.tarnel-launcher { background-color: rgb(10, 10, 15); }
.tarnel-launcher combobox { -GtkComboBox-appears-as-list: true; }
.tarnel-launcher combobox button.combo {
    background-image: none; background-color: rgb(18, 18, 26); color: rgb(232, 224, 208);
    border: 1px solid rgb(112, 120, 128); border-radius: 0; box-shadow: none;
    text-shadow: none; -gtk-icon-shadow: none; min-height: 0; padding: 0 6px;
    font-family: "Segoe UI", sans-serif; font-size: 14px; font-weight: 400;
}
.tarnel-launcher combobox button.combo:hover,
.tarnel-launcher combobox button.combo:checked,
.tarnel-launcher combobox button.combo:focus { border-color: rgb(224, 240, 240); }
treeview.view { background-color: rgb(18, 18, 26); color: rgb(232, 224, 208);
    font-family: "Segoe UI", sans-serif; font-size: 14px; font-weight: 400; }
treeview.view:selected { background-color: rgb(64, 64, 64); color: rgb(224, 240, 240); }
window.popup frame > border { border: 1px solid rgb(112, 120, 128); }
)css";

// Everything the callbacks share. It lives on RunLauncher's stack and outlives the window, because
// RunLauncher does not return until the loop started there has stopped.
struct LauncherWindow {
    GMainLoop* loop = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* resolutionList = nullptr;
    GtkWidget* fullscreenBox = nullptr;
    GtkWidget* quitButton = nullptr;
    GtkWidget* launchButton = nullptr;
    // Owned here and released at the end of RunLauncher; stays null when the embedded image does
    // not decode.
    GdkPixbuf* banner = nullptr; // already scaled to its drawn size
    int bannerX = 0;
    int bannerY = 0;
    PangoFontDescription* normalFont = nullptr;
    PangoFontDescription* boldFont = nullptr;
    // Empty until LAUNCH sets it, so QUIT and a close from the window manager both leave
    // RunLauncher returning nothing.
    std::optional<LaunchChoice> choice;
};

void s_SetColour(cairo_t* cr, Rgb colour)
{
    // Each channel is divided by 255.0, for example 224 becomes about 0.878.
    cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

void s_FillRect(cairo_t* cr, Rect rect, Rgb colour)
{
    s_SetColour(cr, colour);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr);
}

// A one-pixel line along pixel row y, across the whole window.
void s_HorizontalLine(cairo_t* cr, int y, Rgb colour)
{
    s_SetColour(cr, colour);
    cairo_set_line_width(cr, 1.0);
    // The half-pixel offset centres the 1 px stroke on the pixel row, so it fills exactly row y
    // rather than half of two rows.
    cairo_move_to(cr, 0.0, y + 0.5);
    cairo_line_to(cr, kLauncherClientWidth, y + 0.5);
    cairo_stroke(cr);
}

// One line of text clipped to rect: at its top-left corner, or centred in it.
void s_DrawText(cairo_t* cr, GtkWidget* widget, const char* text, const PangoFontDescription* font, Rect rect,
                Rgb colour, bool centred, int offset)
{
    // The layout takes its Pango context from the widget. It is released at the end of the
    // function.
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
    pango_layout_set_font_description(layout, font);
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    // Integer centring. A 40 px caption in the 244 px QUIT button starts at x = 102. A text wider
    // than its rect gets a negative offset and is cut by the clip below.
    const int x = centred ? rect.x + (rect.width - textWidth) / 2 : rect.x;
    const int y = centred ? rect.y + (rect.height - textHeight) / 2 : rect.y;
    // The save and restore pair keeps the clip to this one text, so later drawing on the same
    // cairo_t is not clipped.
    cairo_save(cr);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(cr);
    s_SetColour(cr, colour);
    // The offset moves the text but not the clip, so a pressed caption shifts by a pixel inside
    // the same rect.
    cairo_move_to(cr, x + offset, y + offset);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

PangoFontDescription* s_MakeFont(PangoWeight weight)
{
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFontFamily);
    // Pango sizes are in PANGO_SCALE units: 14 * 1024 = 14336 for a 14 px font.
    pango_font_description_set_absolute_size(font, kFontHeight * PANGO_SCALE);
    pango_font_description_set_weight(font, weight);
    return font;
}

// Decodes the embedded banner and scales it once to the size it is drawn at: as large as
// fits 504 x 136, centred in the banner band. A banner that does not decode is not drawn.
void s_LoadBanner(LauncherWindow& launcher)
{
    // Without a loader there is no banner, and the band is painted without it.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) {
        return;
    }
    GdkPixbuf* image = nullptr;
    // The close call always runs, so the loader finishes even when the write failed. The image is
    // taken only when both the write and the close succeed.
    const bool decoded = gdk_pixbuf_loader_write(loader, kLauncherBannerPng, kLauncherBannerPngSize, nullptr);
    if (gdk_pixbuf_loader_close(loader, nullptr) && decoded) {
        // The loader owns this pixbuf. Only the scaled copy is kept, which is why the loader can
        // be released at the end.
        image = gdk_pixbuf_loader_get_pixbuf(loader);
    }
    if (image) {
        const int width = gdk_pixbuf_get_width(image);
        const int height = gdk_pixbuf_get_height(image);
        // The smaller of the two ratios keeps the aspect. A 1008 x 200 image gives min(0.5, 0.68)
        // = 0.5, so it is drawn at 504 x 100 at (28, 30).
        const float scale = std::min(kBannerMaxWidth / width, kBannerMaxHeight / height);
        const int drawnWidth = static_cast<int>(width * scale);
        const int drawnHeight = static_cast<int>(height * scale);
        // A very thin image can truncate one side to 0; such a banner is not drawn.
        if (drawnWidth > 0 && drawnHeight > 0) {
            launcher.banner = gdk_pixbuf_scale_simple(image, drawnWidth, drawnHeight, GDK_INTERP_HYPER);
            launcher.bannerX = (kLauncherClientWidth - drawnWidth) / 2;
            launcher.bannerY = (kBannerHeight - drawnHeight) / 2;
        }
    }
    g_object_unref(loader);
}

// The window's own painting: the banner band with its two lines and the banner, then the
// lower area with the two labels.
gboolean s_DrawBackground(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto& launcher = *static_cast<LauncherWindow*>(data);
    // The band covers rows 0 to 159 over the full width.
    s_FillRect(cr, {0, 0, kLauncherClientWidth, kBannerHeight}, kBannerBand);
    // Row 159 is the band's last row; the darker line at 157 sits two rows above it.
    s_HorizontalLine(cr, 159, kAccentLine);
    s_HorizontalLine(cr, 157, kShadowLine);
    if (launcher.banner) {
        cairo_save(cr);
        // The pixbuf is placed at its precomputed offset. cairo_paint fills only where that source
        // has pixels, because a surface pattern does not repeat by default.
        gdk_cairo_set_source_pixbuf(cr, launcher.banner, launcher.bannerX, launcher.bannerY);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    // The area below the band: rows 160 to 415, 256 rows tall.
    s_FillRect(cr, {0, kBannerHeight, kLauncherClientWidth, kLauncherClientHeight - kBannerHeight}, kWindowBackground);
    s_DrawText(cr, widget, "RESOLUTION", launcher.normalFont, kResolutionLabel, kLabelText, false, 0);
    s_DrawText(cr, widget, "FULLSCREEN", launcher.normalFont, kFullscreenLabel, kLabelText, false, 0);
    // TRUE ends the draw emission for the drawing area.
    return TRUE;
}

// QUIT and LAUNCH: a flat fill, lighter under the pointer, a one-pixel outline and the
// bold caption, which moves one pixel right and down while the button is held.
gboolean s_DrawButton(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto& launcher = *static_cast<LauncherWindow*>(data);
    // One handler serves both buttons; the widget pointer tells which caption and hover colour to
    // use.
    const bool isLaunch = widget == launcher.launchButton;
    const GtkStateFlags state = gtk_widget_get_state_flags(widget);
    const bool hovered = (state & GTK_STATE_FLAG_PRELIGHT) != 0;
    const bool pressed = (state & GTK_STATE_FLAG_ACTIVE) != 0;
    // Button-local coordinates, so the rect starts at (0, 0) whatever the button's place in the
    // window.
    const Rect rect{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};

    // Under the pointer, LAUNCH turns lighter (96) than QUIT (64).
    s_FillRect(cr, rect, hovered ? (isLaunch ? kLaunchHover : kQuitHover) : kButtonFill);
    s_SetColour(cr, kAccentLine);
    cairo_set_line_width(cr, 1.0);
    // Inset by half a pixel so the 1 px outline covers exactly the outermost pixel ring.
    cairo_rectangle(cr, 0.5, 0.5, rect.width - 1.0, rect.height - 1.0);
    cairo_stroke(cr);
    // TRUE keeps the button's own theme drawing from painting over this.
    s_DrawText(cr, widget, isLaunch ? "LAUNCH" : "QUIT", launcher.boldFont, rect, kAccentLine, true, pressed ? 1 : 0);
    return TRUE;
}

// The fullscreen check box, in the window's colours: a small square with a tick when on.
gboolean s_DrawCheckBox(GtkWidget* widget, cairo_t* cr, gpointer)
{
    const int height = gtk_widget_get_allocated_height(widget);
    const bool checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    const bool hovered = (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT) != 0;
    constexpr int box = 13;
    // The division is done in integers before the conversion: a 26 px allocation gives (26 - 13) /
    // 2 = 6.
    const double top = (height - box) / 2;

    // The fill starts at x = 1, matching the 1.5 stroke offset of the border that follows.
    s_FillRect(cr, {1, static_cast<int>(top), box, box}, kListBackground);
    s_SetColour(cr, hovered ? kAccentLine : kShadowLine);
    cairo_set_line_width(cr, 1.0);
    cairo_rectangle(cr, 1.5, top + 0.5, box - 1.0, box - 1.0);
    cairo_stroke(cr);
    if (checked) {
        s_SetColour(cr, kControlText);
        cairo_set_line_width(cr, 2.0);
        // The tick points are fixed offsets from the top of the box, so the tick moves with the
        // box.
        cairo_move_to(cr, 4.0, top + 6.5);
        cairo_line_to(cr, 6.5, top + 9.5);
        cairo_line_to(cr, 11.5, top + 3.5);
        cairo_stroke(cr);
    }
    // TRUE suppresses the check button's own indicator.
    return TRUE;
}

void s_Redraw(GtkWidget* widget, GtkStateFlags, gpointer)
{
    // Hover and press change only state flags, and the custom draw handlers read those flags, so
    // each change queues a repaint.
    gtk_widget_queue_draw(widget);
}

void s_OnQuit(GtkButton*, gpointer data)
{
    auto& launcher = *static_cast<LauncherWindow*>(data);
    // Clears the choice so that QUIT always yields no choice.
    launcher.choice.reset();
    // Destroying the window runs s_OnDestroy, which stops the loop.
    gtk_widget_destroy(launcher.window);
}

void s_OnLaunch(GtkButton*, gpointer data)
{
    auto& launcher = *static_cast<LauncherWindow*>(data);
    // gtk_combo_box_get_active gives -1 when no row is active; MakeLaunchChoice maps that to the
    // first row.
    launcher.choice = MakeLaunchChoice(gtk_combo_box_get_active(GTK_COMBO_BOX(launcher.resolutionList)),
                                       gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(launcher.fullscreenBox)));
    gtk_widget_destroy(launcher.window);
}

void s_OnDestroy(GtkWidget*, gpointer data)
{
    auto& launcher = *static_cast<LauncherWindow*>(data);
    // Every way of closing ends here, including the window manager's close. The pointer is cleared
    // so nothing uses the destroyed widget.
    launcher.window = nullptr;
    g_main_loop_quit(launcher.loop);
}

// GTK comes up once per process. Its start-up sets the process locale from the
// environment; numbers are read and written in the classic format everywhere else, so
// LC_NUMERIC goes back to "C".
void s_InitToolkit()
{
    // The flag is set only at the end, so a call that threw on a missing display tries again next
    // time.
    static bool ready = false;
    if (ready) {
        return;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        throw std::runtime_error("Launcher: cannot open the display");
    }
    // This must come after gtk_init_check, which is the call that changes the locale.
    std::setlocale(LC_NUMERIC, "C");

    GtkCssProvider* css = gtk_css_provider_new();
    // A parse error is ignored (no GError), leaving the toolkit's default look.
    gtk_css_provider_load_from_data(css, kStyleSheet, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    ready = true;
}

GtkWidget* s_Place(GtkWidget* fixed, GtkWidget* widget, Rect rect)
{
    // The size request fixes the widget's size, and GtkFixed puts its top-left corner at rect's
    // position.
    gtk_widget_set_size_request(widget, rect.width, rect.height);
    gtk_fixed_put(GTK_FIXED(fixed), widget, rect.x, rect.y);
    return widget;
}

GtkWidget* s_MakeButton(LauncherWindow& launcher, GtkWidget* fixed, Rect rect, GCallback onClick)
{
    // Each button gets the custom draw, repaint-on-state and click handlers, all sharing the
    // launcher pointer.
    GtkWidget* button = s_Place(fixed, gtk_button_new(), rect);
    g_signal_connect(button, "draw", G_CALLBACK(s_DrawButton), &launcher);
    g_signal_connect(button, "state-flags-changed", G_CALLBACK(s_Redraw), nullptr);
    g_signal_connect(button, "clicked", onClick, &launcher);
    return button;
}

void s_BuildWindow(LauncherWindow& launcher)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    launcher.window = window;
    gtk_window_set_title(GTK_WINDOW(window), kLauncherTitle.data());
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "tarnel-launcher");
    g_signal_connect(window, "destroy", G_CALLBACK(s_OnDestroy), &launcher);

    // Centred on the primary monitor, client area exactly 560 x 416.
    GdkDisplay* display = gdk_display_get_default();
    // Falls back from the primary monitor to monitor 0, and with no monitor at all the window is
    // placed at (0, 0).
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    GdkRectangle screen{0, 0, kLauncherClientWidth, kLauncherClientHeight};
    if (monitor) {
        gdk_monitor_get_geometry(monitor, &screen);
    }
    // On a 1920 x 1080 monitor at the origin this moves the window to (680, 332).
    gtk_window_move(GTK_WINDOW(window), screen.x + (screen.width - kLauncherClientWidth) / 2,
                    screen.y + (screen.height - kLauncherClientHeight) / 2);

    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);

    // The drawing area is added first and covers the whole client area, so the controls added
    // after it lie on top.
    GtkWidget* background = s_Place(fixed, gtk_drawing_area_new(), {0, 0, kLauncherClientWidth, kLauncherClientHeight});
    g_signal_connect(background, "draw", G_CALLBACK(s_DrawBackground), &launcher);

    launcher.resolutionList = s_Place(fixed, gtk_combo_box_text_new(), kResolutionList);
    for (const LauncherResolution& row : kLauncherResolutions) {
        // A string_view need not end in a null character, so each label is copied into a
        // std::string for c_str.
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(launcher.resolutionList), std::string(row.label).c_str());
    }
    // Index 2 selects the 1920x1080 row when the window opens.
    gtk_combo_box_set_active(GTK_COMBO_BOX(launcher.resolutionList), kLauncherDefaultResolution);

    launcher.fullscreenBox = s_Place(fixed, gtk_check_button_new(), kFullscreenBox);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(launcher.fullscreenBox), kLauncherDefaultFullscreen);
    g_signal_connect(launcher.fullscreenBox, "draw", G_CALLBACK(s_DrawCheckBox), nullptr);
    g_signal_connect(launcher.fullscreenBox, "state-flags-changed", G_CALLBACK(s_Redraw), nullptr);

    launcher.quitButton = s_MakeButton(launcher, fixed, kQuitButton, G_CALLBACK(s_OnQuit));
    launcher.launchButton = s_MakeButton(launcher, fixed, kLaunchButton, G_CALLBACK(s_OnLaunch));
}

} // namespace

// Any index outside the table falls back to row 0. For example, -1 gives 1280 x 720 with the given
// fullscreen flag.
LaunchChoice MakeLaunchChoice(int resolutionIndex, bool fullscreen)
{
    if (resolutionIndex < 0 || resolutionIndex >= static_cast<int>(kLauncherResolutions.size())) {
        resolutionIndex = 0;
    }
    const LauncherResolution& row = kLauncherResolutions[static_cast<std::size_t>(resolutionIndex)];
    return {row.width, row.height, fullscreen};
}

std::optional<LaunchChoice> RunLauncher()
{
    // Throws before anything is allocated, so no cleanup is needed on that path.
    s_InitToolkit();

    LauncherWindow launcher;
    launcher.loop = g_main_loop_new(nullptr, FALSE);
    launcher.normalFont = s_MakeFont(PANGO_WEIGHT_NORMAL);
    launcher.boldFont = s_MakeFont(PANGO_WEIGHT_BOLD);
    s_LoadBanner(launcher);
    s_BuildWindow(launcher);

    gtk_widget_show_all(launcher.window);
    gtk_window_present(GTK_WINDOW(launcher.window));
    // Blocks until s_OnDestroy quits the loop.
    g_main_loop_run(launcher.loop);

    // The window is destroyed by now; let the toolkit tell the X server before the player
    // opens its own window.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gdk_display_sync(gdk_display_get_default());

    // The widgets went with the window; only the objects made here are released here.
    if (launcher.banner) {
        g_object_unref(launcher.banner);
    }
    pango_font_description_free(launcher.normalFont);
    pango_font_description_free(launcher.boldFont);
    g_main_loop_unref(launcher.loop);
    return launcher.choice;
}

int LauncherMain(const PlayerEntry& play)
{
    const std::optional<LaunchChoice> choice = RunLauncher();
    if (!choice) {
        return 0;
    }
    std::error_code error;
    // /proc/self/exe is a link to the running executable's file, so this gives the player the file
    // it was started from.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed or empty lookup ends with -1 without running the player.
    if (error || executable.empty()) {
        return -1;
    }
    // Exceptions from the player pass through. Any normal return counts as success.
    play(executable.c_str(), choice->width, choice->height, choice->fullscreen);
    return 0;
}
