#pragma once
// Consultas que mais de um dialogo faz: um texto so, para a grade de precos e
// a de bloqueios listarem sempre os mesmos bicos.
#include <QString>

// Os bicos ligados ao concentrador (codigo preenchido), na ordem do bico.
inline QString SqlBombasDoConcentrador() {
    return QStringLiteral("Select CodBico, Descricao, CodConcentrador, PrecoVenda From Bombas where "
                          "Coalesce(bombas.codconcentrador, '') <> '' Order By CodBico");
}

// Bicos da tela de encerrantes, na ordem do codigo.
inline QString SqlBombasDosEncerrantes() {
    return QStringLiteral(
        "Select CodBico, Descricao, CodConcentrador, EncerranteIni From Bombas Order By CodBico");
}
