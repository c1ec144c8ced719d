#pragma once

#include <QWidget>

// Stands in for a screen that is not built yet: a plain page naming its route.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(const QString& route, QWidget* parent = nullptr);
};
