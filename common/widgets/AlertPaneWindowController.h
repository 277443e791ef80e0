// The application's message box: a title, a message that may wrap over several lines, an icon and up to
// three buttons whose results are 1 (default), 0 (alternate) and -1 (other). Modal, it returns the click; not
// modal, it returns -1 at once and tells its delegate. A panel made while another modal panel waits nests
// above it: the earlier one stays in its own session and later returns its own click.
// The caller owns the panel (the shared reference only lets the next panel take the previous one off
// screen). Only from the GUI thread.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QEventLoop;

namespace velmor::widgets {

class AlertPaneWindowControllerDelegateProtocol {
 public:
  virtual ~AlertPaneWindowControllerDelegateProtocol() = default;
  // The result of a click on a panel shown without blocking.
  virtual void didClickButton(int /*result*/) {}
};

class AlertPaneWindowController : public QWidget {
  Q_OBJECT

 public:
  // The layout the buttons start from: their width, and the panel's size before it grows for long messages.
  static constexpr int kButtonWidth = 90;
  static constexpr int kPanelWidth = 460;
  static constexpr int kPanelHeight = 150;
  // Characters of a message line before it wraps, and the height one more line adds.
  static constexpr int kCharactersPerLine = 70;
  static constexpr int kLineHeight = 18;

  // A missing default title keeps the default button's own title ("OK"); a missing alternate or other title
  // hides that button. The delegate is kept as long as the panel.
  AlertPaneWindowController(std::optional<QString> defaultTitle, std::optional<QString> alternateTitle,
                            std::optional<QString> otherTitle,
                            std::shared_ptr<AlertPaneWindowControllerDelegateProtocol> delegate = nullptr);
  ~AlertPaneWindowController() override;

  // From any thread: a panel made on the GUI thread and shown modally there, the caller waiting for its
  // click. Requires the main queue bound to the Qt loop when called from another thread.
  static int displayModalMessage(std::optional<QString> defaultTitle, std::optional<QString> alternateTitle,
                                 std::optional<QString> otherTitle, const QString& message,
                                 const QString& title);

  // The panel made last, while it exists.
  static AlertPaneWindowController* sharedPanel();

  // Plain text. Modal: waits for a click and returns its result. Not modal: returns -1 at once.
  int displayMessage(const QString& message, const QString& title, bool modal);
  // Rich text (HTML), shown selectable in Helvetica 13; lines are counted on its plain text.
  int showMessage(const QString& richMessage, const QString& title, bool modal);

  bool isModal() const { return mIsModal_; }
  // The icon; left empty it shows the application's icon.
  QLabel* mImageView() const { return mImageView_; }
  void setMImageView(const QPixmap& image);

  QLabel* mMessageString() const { return mMessageString_; }
  QLabel* mTitleString() const { return mTitleString_; }
  QPushButton* mOkButton() const { return mOkButton_; }
  QPushButton* mCancelButton() const { return mCancelButton_; }
  QPushButton* mOtherButton() const { return mOtherButton_; }
  int mButtonClicked() const { return mButtonClicked_; }

  // Lines a message takes: each "\n"-separated piece its length divided by 70, rounded up; an empty piece 1.
  static int lineCount(const QString& plainMessage);
  // Grows the message field and the panel by 18 points per line and moves the buttons down with them.
  void resizeWindowFromTextLength(int lines);

 protected:
  // While a modal display waits, only a button ends it.
  void closeEvent(QCloseEvent* event) override;

 private:
  void buttonClicked(QPushButton* sender);
  int present(const QString& plainMessage, bool modal);
  void layOutButtons(const std::optional<QString>& defaultTitle, const std::optional<QString>& alternateTitle,
                     const std::optional<QString>& otherTitle);

  QLabel* mImageView_;
  QLabel* mTitleString_;
  QLabel* mMessageString_;
  QPushButton* mOkButton_;
  QPushButton* mCancelButton_;
  QPushButton* mOtherButton_;
  std::shared_ptr<AlertPaneWindowControllerDelegateProtocol> mDelegateObj_;
  int mButtonClicked_ = -1;
  bool mIsModal_ = false;
  bool hasImage_ = false;
  // The session a modal display waits in; null otherwise.
  QEventLoop* session_ = nullptr;
};

}  // namespace velmor::widgets
