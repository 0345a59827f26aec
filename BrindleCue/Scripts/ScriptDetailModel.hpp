#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "BrindleCue/Scripts/ScriptSlideListModel.hpp"
#include "TetherKit/Scripts/Script.hpp"

namespace brindlecue {

class HostScripts;

/// The editor of one presentation script: a working copy, the selected slide and the paste
/// sheet. Every change of the copy is reported at once through `onChange` (the store saves it
/// and tells the phones), so the copy never holds unsaved work. A copy merged in from a phone is
/// adopted by `adoptStored`: the open editor never writes an older copy over it.
class ScriptDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the settings window for one script")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(brindlecue::ScriptSlideListModel* slides READ slides CONSTANT)
    /// The selected slide's identifier; empty for none. May name a slide that no longer exists.
    Q_PROPERTY(QString selectedSlide READ selectedSlide WRITE setSelectedSlide NOTIFY selectionChanged)
    /// The selection names a slide of the working copy: its fields are shown.
    Q_PROPERTY(bool hasSelectedSlide READ hasSelectedSlide NOTIFY selectedSlideChanged)
    Q_PROPERTY(bool canRemove READ canRemove NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedTitle READ selectedTitle WRITE setSelectedTitle NOTIFY selectedSlideChanged)
    Q_PROPERTY(QString selectedText READ selectedText WRITE setSelectedText NOTIFY selectedSlideChanged)
    Q_PROPERTY(double selectedMinutes READ selectedMinutes WRITE setSelectedMinutes NOTIFY selectedSlideChanged)
    Q_PROPERTY(bool selectedHidden READ selectedHidden WRITE setSelectedHidden NOTIFY selectedSlideChanged)
    Q_PROPERTY(QString timeLabel READ timeLabel NOTIFY selectedSlideChanged)
    Q_PROPERTY(bool pasting READ pasting NOTIFY pastingChanged)
    Q_PROPERTY(QString pasteText READ pasteText WRITE setPasteText NOTIFY pasteTextChanged)

public:
    using Script = tetherkit::Script;
    using OnChange = std::function<void(const Script&)>;

    static constexpr double maximumMinutes = 60;
    static constexpr double minutesStep = 0.5;

    ScriptDetailModel(Script script, OnChange onChange, QObject* parent = nullptr);

    /// An editor for the stored script `id` that stores every change in `store` and adopts the
    /// copies merged in from phones; null when the store does not hold the script.
    static ScriptDetailModel* forStore(HostScripts& store, const tetherkit::Uuid& id, QObject* parent = nullptr);

    const Script& script() const { return script_; }

    QString name() const;
    void setName(const QString& name);
    ScriptSlideListModel* slides() const { return slides_; }

    QString selectedSlide() const;
    void setSelectedSlide(const QString& id);
    bool hasSelectedSlide() const { return selectedIndex().has_value(); }
    bool canRemove() const { return selected_.has_value(); }
    QString selectedTitle() const;
    void setSelectedTitle(const QString& title);
    QString selectedText() const;
    void setSelectedText(const QString& text);
    double selectedMinutes() const;
    /// Kept within 0 to 60.
    void setSelectedMinutes(double minutes);
    bool selectedHidden() const;
    void setSelectedHidden(bool hidden);
    /// "Tempo previsto: 1.5 min", or "Sem tempo previsto" for none.
    QString timeLabel() const;

    bool pasting() const { return pasting_; }
    QString pasteText() const { return pasteText_; }
    void setPasteText(const QString& text);

    /// Appends an empty slide and selects it.
    Q_INVOKABLE void addSlide();
    /// Removes every slide with the selected identifier and clears the selection.
    Q_INVOKABLE void removeSlide();
    /// The list's delete action: removes the slides at these positions; the selection stays.
    Q_INVOKABLE void deleteSlides(const QList<int>& positions);
    /// The list's drag: moves the slides at `positions` to before the slide that was at
    /// `destination` (the row count moves them to the end).
    Q_INVOKABLE void moveSlides(const QList<int>& positions, int destination);
    Q_INVOKABLE void openPaste();
    /// Closes the sheet; its text stays for the next opening.
    Q_INVOKABLE void cancelPaste();
    /// Takes the clipboard's text, when it holds any.
    Q_INVOKABLE void pasteFromClipboard();
    /// Appends the slides of the pasted text, clears the text and closes the sheet.
    Q_INVOKABLE void addPasted();

    /// The store's copy changed elsewhere (a phone's merge): it becomes the working copy. The
    /// selection stays when its slide still exists; the paste sheet is untouched; nothing is
    /// reported, since the copy is already stored.
    void adoptStored(const Script& stored);

Q_SIGNALS:
    void nameChanged();
    void selectionChanged();
    void selectedSlideChanged();
    void pastingChanged();
    void pasteTextChanged();
    /// The working copy changed (by an edit or an adoption).
    void scriptChanged();

private:
    std::optional<std::size_t> selectedIndex() const;
    /// Makes `next` the working copy; reports it unless it equals the current one.
    void apply(Script next, bool report = true);
    template <class F>
    void editSelected(F&& edit);

    Script script_;
    OnChange onChange_;
    ScriptSlideListModel* slides_;
    std::optional<tetherkit::Uuid> selected_;
    bool pasting_ = false;
    QString pasteText_;
};

}  // namespace brindlecue
