// The member picker ("人员选择"): a modal list of the members a group may be handed
// to, with a search edit whose drop-down finds them by name or pinyin initials
// (logic in uUserSelect). OK hands back the current member, found by JID.
#pragma once

#include "uUserSelect.h"

#include <QDialog>

class QTableWidget;
class QTimer;
class TQLSkinEdit;
class TSearchDropDown;

class TFrmUserSelect : public QDialog {
    Q_OBJECT
public:
    // members: JIDs, one per line; empty offers every member of the enterprise.
    explicit TFrmUserSelect(const QString& members, QWidget* parent = nullptr);
    ~TFrmUserSelect() override;

    // Loads the members into the list (200 ms after the picker shows).
    void LoadUsers();
    const TTranUserRcd& Chosen() const { return chosen_; }
    const TUserSelect& Selection() const { return select_; }

    // Shows the picker modally; false when it was cancelled.
    static bool Pick(const QString& members, TTranUserRcd& chosen);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowCurrent();
    void btnOKClick();

    TUserSelect select_;
    TTranUserRcd chosen_;
    TQLSkinEdit* edtFind = nullptr;
    QTableWidget* grdUser = nullptr;
    TSearchDropDown* dropDown_ = nullptr;
    QTimer* tmrLoad = nullptr;
};
