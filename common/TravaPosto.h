#pragma once
// Uma captura por posto, seja a da janela, seja a do servico: um flock no
// Frentix.trava da pasta do programa. O kernel solta a trava quando o processo
// morre, entao a de quem caiu nunca segura a partida seguinte.
#include <QString>

QString CaminhoTravaDoPosto();
// Abre o arquivo (fd < 0) e tenta a trava sem esperar. true: esta e a unica
// captura (ou a pasta nao deixa nem abrir o arquivo: nada a travar).
bool TomaTravaDoPosto(int& fd);
