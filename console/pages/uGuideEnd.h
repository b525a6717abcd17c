// The last page of the first-run guide: the built-in super administrator's account
// and where the client programs are downloaded. "完成" and the download-centre link
// both end the guide, open the download centre in the browser and bring the main
// window back to the service status page.
#pragma once

#include <QWidget>

class TFrmGuideEnd : public QWidget {
    Q_OBJECT
public:
    explicit TFrmGuideEnd(QWidget* parent = nullptr);

    void btnSaveClick();
};
