// What judging a guess costs on the project's subject list, as the game judges every guess: the typed text
// made comparable, then the subject's verdict (right, close or wrong). Loading the list is measured apart,
// as it happens once at start.
#include "server/game/SubjectList.h"

#include <benchmark/benchmark.h>

using namespace kalmora::server;

namespace
{
    SubjectList projectList()
    {
        return SubjectList::numberedInOrder (SubjectList::readFile (KALMORA_SUBJECTS_FILE));
    }

    void judge (benchmark::State& state, const char* subject, const char* guess)
    {
        const auto list = projectList();
        const auto* entry = list.findWord (subject);
        for (auto _ : state)
            benchmark::DoNotOptimize (entry->judge (GuessJudge::normalise (guess)));
    }

    void loadList (benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize (projectList());
    }
}

BENCHMARK_CAPTURE (judge, right, "airplane", "The Aeroplanes!");
BENCHMARK_CAPTURE (judge, another_subjects_word, "horse", "house");
BENCHMARK_CAPTURE (judge, close, "computer", "electronic computre");
BENCHMARK_CAPTURE (judge, wrong, "computer", "a typewriter");
BENCHMARK (loadList)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
