// The drop-down of a search collection attached to a line edit: typing lists the
// matching rows just below the edit, best first; Up and Down move through them,
// Enter or a click chooses one (the collection's OnSelect), Escape closes it. While
// the edit is empty and without focus it shows the collection's hint in grey.
#pragma once

#include "untSearch.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QLineEdit;
#include <QListWidget>

class TSearchDropDown : public QObject {
    Q_OBJECT
public:
    // The list is made in the edit's parent, hidden; the edit shows the hint.
    TSearchDropDown(TDataCollection& rows, QLineEdit* edit);
    ~TSearchDropDown() override;

    QListWidget* List() const { return ListBox; }
    // The lines shown, best first.
    const QList<TSearchResult>& Lines() const { return Shown; }
    // Searches the edit's text again and shows, places or hides the list.
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EnterEdit();
    void LeaveEdit();
    // Up (-1) or Down (+1) through the lines while the list shows.
    void Step(int delta);
    void ChooseSelected();
    bool PointerOverListOrEdit() const;

    TDataCollection& Rows;
    QPointer<QLineEdit> Edit;
    QPointer<QListWidget> ListBox;
    QList<TSearchResult> Shown;
    bool HasFocus = false;
    bool Busy = false;
};
