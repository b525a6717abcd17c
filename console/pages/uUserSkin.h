// The client-skin page: a toolbar and three groups of skin options, all closed at
// first, that only name the options; nothing on it has an effect yet.
#pragma once

#include <QWidget>

class TFrmUserSkin : public QWidget {
    Q_OBJECT
public:
    explicit TFrmUserSkin(QWidget* parent = nullptr);
};
