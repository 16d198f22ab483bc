#include "platform/ui/announcer.h"

#include <QAccessibleWidget>

#include <mutex>

namespace tamberlo::ui {
namespace {

class AccessibleNotification : public QAccessibleWidget {
 public:
  explicit AccessibleNotification(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Notification) {}
};

QAccessibleInterface* makeAccessibleNotification(const QString& className, QObject* object) {
  if (className != QLatin1String(Announcer::staticMetaObject.className())) return nullptr;
  auto* widget = qobject_cast<Announcer*>(object);
  return widget ? new AccessibleNotification(widget) : nullptr;
}

}  // namespace

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
  static std::once_flag factory;
  std::call_once(factory, [] { QAccessible::installFactory(makeAccessibleNotification); });
  setObjectName(QStringLiteral("announcer"));
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Outside any layout, in a corner, drawing nothing: on screen it is not there.
  setGeometry(0, 0, 1, 1);
  // Hidden until the first message, so the window's appearing says nothing through it.
  hide();
}

void Announcer::announce(const QString& message) {
  if (message.isEmpty()) return;
  last_ = message;
  setAccessibleName(message);
  // Hidden and shown again: the "showing" state turns on once per message.
  hide();
  show();
}

}  // namespace tamberlo::ui
