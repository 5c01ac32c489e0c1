// A paint device that records what a QPainter draws on it (shape, pen, brush, transform) instead of
// rasterising, for tests of painting code that check geometry and pens exactly.
#pragma once

#include <QBrush>
#include <QLineF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QTextItem>
#include <QTransform>

#include <vector>

namespace framory::test {

// QPainter takes the engine from the device, reports state changes through updateState and then
// calls a draw method, which appends a PaintCall holding the pen, brush and transform in force at
// that moment. The engine claims all features, so shapes arrive untransformed and a test must
// apply the recorded transform itself to get device positions. The device owns the engine and its
// list, so it has to outlive the painter.
struct PaintCall {
    enum Kind { RECTS, LINES, PATH, POLYGON, TEXT, PIXMAP } kind;
    QPen pen;
    QBrush brush;
    QTransform transform;
    std::vector<QRectF> rects;
    std::vector<QLineF> lines;
    QPainterPath path;
    QPolygonF polygon;
    QPointF text_origin;
    QString text;
};

// The calls of one kind, in order.
inline std::vector<PaintCall> calls_of(const std::vector<PaintCall>& calls, PaintCall::Kind kind) {
    std::vector<PaintCall> out;
    for (const PaintCall& c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

class RecordingPaintEngine : public QPaintEngine {
public:
    RecordingPaintEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    std::vector<PaintCall> calls;

    // The list is not cleared here: a second painter on the same device adds to the calls of the
    // first.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override {
        // The mask names what changed since the last update. Parts not named keep their earlier
        // value, so every recorded call still carries a full state.
        if (state.state() & DirtyPen) pen_ = state.pen();
        if (state.state() & DirtyBrush) brush_ = state.brush();
        if (state.state() & DirtyTransform) transform_ = state.transform();
    }

    using QPaintEngine::drawLines;
    using QPaintEngine::drawPolygon;
    using QPaintEngine::drawRects;

    void drawRects(const QRectF* rects, int count) override {
        PaintCall& c = record(PaintCall::RECTS);
        // The array belongs to the caller, so it is copied. Three rectangles passed together make
        // one PaintCall with three entries.
        c.rects.assign(rects, rects + count);
    }
    void drawLines(const QLineF* lines, int count) override {
        PaintCall& c = record(PaintCall::LINES);
        c.lines.assign(lines, lines + count);
    }
    void drawPath(const QPainterPath& path) override { record(PaintCall::PATH).path = path; }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
        // The mode is dropped, so open polylines and closed polygons are both recorded as POLYGON.
        record(PaintCall::POLYGON).polygon = QPolygonF(QList<QPointF>(points, points + count));
    }
    void drawTextItem(const QPointF& origin, const QTextItem& item) override {
        PaintCall& c = record(PaintCall::TEXT);
        c.text_origin = origin;
        c.text = item.text();
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override { record(PaintCall::PIXMAP); }

private:
    PaintCall& record(PaintCall::Kind kind) {
        // The values follow the declaration order of PaintCall, so a field added there needs its
        // place here too. The returned reference holds until the next call is recorded; callers
        // fill it at once.
        calls.push_back(PaintCall{kind, pen_, brush_, transform_, {}, {}, {}, {}, {}, {}});
        return calls.back();
    }

    QPen pen_;
    QBrush brush_;
    QTransform transform_;
};

class RecordingPaintDevice : public QPaintDevice {
public:
    RecordingPaintDevice(int width = 1000, int height = 600) : width_(width), height_(height) {}
    ~RecordingPaintDevice() override = default;

    RecordingPaintEngine engine;

    // Qt declares this method const but needs an engine it can change, hence the cast.
    QPaintEngine* paintEngine() const override { return const_cast<RecordingPaintEngine*>(&engine); }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth: return width_;
            case PdmHeight: return height_;
            // Millimetres at the 96 dpi reported below, in whole numbers: 1000 pixels give 254000
            // / 960 = 264.
            case PdmWidthMM: return width_ * 254 / 960;
            case PdmHeightMM: return height_ * 254 / 960;
            case PdmNumColors: return 0;
            case PdmDepth: return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY: return 96;
            case PdmDevicePixelRatio: return 1;
            case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    int width_;
    int height_;
};

}  // namespace framory::test
