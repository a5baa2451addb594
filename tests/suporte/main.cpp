// Ponto de entrada dos testes: uma QApplication real (plataforma offscreen).
#include "common/Regional.h"
#include "common/Mensagem.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    Regional::Fixa();
    return RUN_ALL_TESTS();
}
