#pragma once

#include <QWidget>

// A ring of segments filled clockwise from the top in proportion to
// position / maximum.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgress(QWidget* parent = nullptr);

    void setSegments(int count);
    int segments() const { return m_segments; }
    void setMaximum(int maximum);
    int maximum() const { return m_maximum; }
    void setPosition(int position); // clamped to 0…maximum
    int position() const { return m_position; }
    // How many segments are drawn filled.
    int filledSegments() const;

    QSize sizeHint() const override { return QSize(64, 64); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_segments = 40;
    int m_maximum = 100;
    int m_position = 0;
};
