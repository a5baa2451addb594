#pragma once
// Configuracao da conexao: arquivo de caminho ou alias "Kalvane".
#include <QString>
#include <QStringList>

class TConexao;

// Arquivo de aliases (no lugar do registro do BDE): KALVANE_ALIASES ou
// /etc/kalvane/aliases.conf; uma secao por alias com linhas NOME=VALOR.
QString CaminhoArquivoAliases();
// Linhas NOME=VALOR do alias; levanta EFrentix se o arquivo ou o alias faltar.
QStringList ParametrosDoAliasRegistrado(const QString& alias);
void ParametrosDoAlias(TConexao& conexao, const QStringList& parametrosBanco);
QString PastaDoAlias(const QString& alias, int inicio);
// "caminho.ini" na pasta corrente, sem diferenca de caixa no nome; vazio se nao ha.
QString ArquivoDeCaminho();
// Parametros da conexao da partida (caminho.ini ou, sem ele, o alias com os
// parametros do componente de banco), sem conectar; erro sobe.
void LeParametrosConexao(TConexao& conexao, const QStringList& parametrosBanco);

// Opcoes da partida no KalvaneECF.INI da pasta do programa.
struct TOpcoesPartida {
    bool UsaFid = false;
    qint64 LimiteBibliotecaMs = 0;
};
TOpcoesPartida LeOpcoesPartida();
// Conecta sem levantar: false se nao deu (o erro fica para a proxima tentativa).
bool TentaAbrirConexao(TConexao& conexao);
