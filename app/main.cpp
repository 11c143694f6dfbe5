// The application: the main window with its first study.
#include <QApplication>
#include <QIcon>
#include <QStyleFactory>

#include "viewer/AppMainWindow.h"

int main(int argc, char** argv)
{
    Q_INIT_RESOURCE(resources);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setWindowIcon(QIcon(":/logo.png"));
    // Never deleted: leaving the event loop ends the program.
    auto* window = new AppMainWindow;
    window->setGeometry(150, 150, 850, 1000);
    window->show();
    return app.exec();
}
