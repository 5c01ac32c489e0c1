#include "core/gui/icons.h"

#include "core/gui/mdi_codepoints.h"
#include "core/gui/qt_colors.h"
#include "core/logging_config.h"

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>

#include <algorithm>
#include <mutex>
#include <unordered_map>

// The font is compiled into this static library as a Qt resource; nothing refers to the
// resource's object file, so it is registered by name (outside any namespace, as Qt requires).
static void framory_init_icon_font_resource() { Q_INIT_RESOURCE(icon_font); }

namespace framory {
namespace {

Logger& icons_log() { return get_logger("core.icons"); }

constexpr const char* FONT_RESOURCE = ":/framory/fonts/materialdesignicons-webfont.ttf";
// Outlines are taken at this size and scaled; they are exact at every size.
constexpr qreal OUTLINE_PIXEL_SIZE = 256.0;
constexpr double DEFAULT_DISABLED_OPACITY = 0.4;

// The font and the outlines taken from it so far. Loaded on first use, after the application
// object exists; never loaded from a file of the system, so an older installed copy of the
// same family cannot stand in for it.
class IconFont {
public:
    static IconFont& instance() {
        static IconFont font;
        return font;
    }

    bool loaded() {
        std::lock_guard lock(mutex_);
        return load_locked();
    }

    // The glyph's outline centred on the origin, its em square one unit wide; no value when
    // the font lacks the glyph or cannot be loaded.
    std::optional<QPainterPath> unit_outline(char32_t codepoint) {
        std::lock_guard lock(mutex_);
        if (!load_locked()) return std::nullopt;
        if (auto it = outlines_.find(codepoint); it != outlines_.end()) return it->second;
        std::optional<QPainterPath> outline;
        const QList<quint32> indexes = raw_.glyphIndexesForString(QString::fromUcs4(&codepoint, 1));
        if (indexes.size() == 1 && indexes.front() != 0) {
            const quint32 index = indexes.front();
            const QList<QPointF> advances = raw_.advancesForGlyphIndexes(QList<quint32>{index});
            const qreal advance = advances.isEmpty() ? OUTLINE_PIXEL_SIZE : advances.front().x();
            // The em box runs from 0 to the advance across and from -ascent to +descent around
            // the baseline; its centre goes to the origin.
            QTransform to_unit;
            to_unit.scale(1.0 / OUTLINE_PIXEL_SIZE, 1.0 / OUTLINE_PIXEL_SIZE);
            to_unit.translate(-advance / 2.0, (raw_.ascent() - raw_.descent()) / 2.0);
            outline = to_unit.map(raw_.pathForGlyph(index));
        }
        outlines_.emplace(codepoint, outline);
        return outline;
    }

private:
    bool load_locked() {
        if (attempted_) return raw_.isValid();
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            icons_log().warning("Icons requested before the application object exists");
            return false;  // try again later
        }
        attempted_ = true;
        framory_init_icon_font_resource();
        QFile file(FONT_RESOURCE);
        if (!file.open(QIODevice::ReadOnly)) {
            icons_log().error("Icon font resource {} is missing", FONT_RESOURCE);
            return false;
        }
        raw_.loadFromData(file.readAll(), OUTLINE_PIXEL_SIZE, QFont::PreferNoHinting);
        if (!raw_.isValid()) icons_log().error("Icon font resource {} could not be read", FONT_RESOURCE);
        return raw_.isValid();
    }

    std::mutex mutex_;
    bool attempted_ = false;
    QRawFont raw_;
    std::unordered_map<char32_t, std::optional<QPainterPath>> outlines_;
};

// Paints one glyph outline filled with a colour, at any size and device pixel ratio.
class GlyphIconEngine final : public QIconEngine {
public:
    GlyphIconEngine(QPainterPath outline, QColor color, QColor disabled_color, double scale_factor)
        : outline_(std::move(outline)),
          color_(color),
          disabled_color_(disabled_color),
          scale_factor_(scale_factor) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal side = std::min(rect.width(), rect.height()) * scale_factor_;
        if (side <= 0) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->translate(QRectF(rect).center());
        painter->scale(side, side);
        painter->fillPath(outline_, mode == QIcon::Disabled ? disabled_color_ : color_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        if (pm.isNull()) return pm;
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // QIcon asks for the size in device pixels and sets the ratio on the result itself.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal) override {
        return pixmap(size, mode, state);
    }

    QIconEngine* clone() const override { return new GlyphIconEngine(*this); }
    QString key() const override { return QStringLiteral("framory-glyph"); }
    bool isNull() override { return false; }

private:
    GlyphIconEngine(const GlyphIconEngine&) = default;

    QPainterPath outline_;
    QColor color_;
    QColor disabled_color_;
    double scale_factor_;
};

}  // namespace

std::optional<char32_t> icon_codepoint(std::string_view name) {
    const mdi::Glyph* end = mdi::GLYPHS + mdi::GLYPH_COUNT;
    const mdi::Glyph* it = std::lower_bound(mdi::GLYPHS, end, name,
                                            [](const mdi::Glyph& g, std::string_view n) { return g.name < n; });
    if (it == end || it->name != name) return std::nullopt;
    return it->codepoint;
}

bool icon_font_has_glyph(char32_t codepoint) { return IconFont::instance().unit_outline(codepoint).has_value(); }

QIcon get_icon(std::string_view name, std::string_view color, const IconOptions& options) {
    const std::optional<char32_t> codepoint = icon_codepoint(name);
    if (!codepoint) {
        icons_log().warning("Unknown icon glyph '{}'", name);
        return QIcon();
    }
    std::optional<QPainterPath> outline = IconFont::instance().unit_outline(*codepoint);
    if (!outline) {
        if (IconFont::instance().loaded()) icons_log().warning("The icon font has no glyph for '{}'", name);
        return QIcon();
    }
    QColor qcolor = to_qcolor(color);
    if (!qcolor.isValid()) {
        icons_log().warning("Invalid icon colour '{}' for '{}'", color, name);
        qcolor = to_qcolor(ICON_COLOR);
    }
    QColor disabled = options.color_disabled.empty() ? QColor() : to_qcolor(options.color_disabled);
    if (!disabled.isValid()) {
        disabled = qcolor;
        disabled.setAlphaF(static_cast<float>(qcolor.alphaF() * DEFAULT_DISABLED_OPACITY));
    }
    return QIcon(new GlyphIconEngine(std::move(*outline), qcolor, disabled, options.scale_factor));
}

#define FRAMORY_DEFINE_ICON_ACCESSOR(accessor, glyph, color) \
    QIcon accessor() { return get_icon(glyph, color); }
FRAMORY_ICON_CATALOGUE(FRAMORY_DEFINE_ICON_ACCESSOR)
#undef FRAMORY_DEFINE_ICON_ACCESSOR

std::span<const IconSpec> icon_catalogue() {
#define FRAMORY_ICON_SPEC(accessor, glyph, color) IconSpec{#accessor, glyph, color},
    static constexpr IconSpec CATALOGUE[] = {FRAMORY_ICON_CATALOGUE(FRAMORY_ICON_SPEC)};
#undef FRAMORY_ICON_SPEC
    return CATALOGUE;
}

}  // namespace framory
