#include "client2/PRESENTATION/context.h"

#include <gtest/gtest.h>

namespace {

class ContextDouble : public zel::config::context {
public:
    explicit ContextDouble(int answer) : m_answer(answer) {}
    int starts = 0, stops = 0;

protected:
    int onStart(const zel::config::params&) override {
        ++starts;
        return m_answer;
    }
    int onStop() override {
        ++stops;
        return m_answer;
    }

private:
    int m_answer;
};

int startOf(zel::presentation::context& presentation) {
    return presentation.start(zel::config::params());
}

} // namespace

TEST(PresentationContext, IsCreatedOnceAndStartsTheGraphicsThenTheAudioContext) {
    EXPECT_EQ(zel::presentation::context::instance(), zel::presentation::context::instance());

    ContextDouble graphics(1), audio(1), failing(0);
    // A local object, so the shared instance is left alone. It is declared after the doubles and
    // destroyed before them, so its pointers to them stay valid.
    zel::presentation::context presentation;
    presentation.setEngineContexts(&graphics, &audio);
    EXPECT_NE(startOf(presentation), 0);
    EXPECT_NE(presentation.stop(), 0);
    EXPECT_EQ(graphics.starts + audio.starts + graphics.stops + audio.stops, 4);

    // No graphics context: not started, but the audio context still is.
    presentation.setEngineContexts(nullptr, &audio);
    EXPECT_EQ(startOf(presentation), 0);
    EXPECT_EQ(audio.starts, 2);
    presentation.setEngineContexts(&failing, &audio);
    EXPECT_EQ(startOf(presentation), 0);
    // Audio's third start: a graphics context that answers 0 does not hold it back.
    EXPECT_EQ(audio.starts, 3);
    // No audio engine at all is allowed.
    presentation.setEngineContexts(&graphics, nullptr);
    EXPECT_NE(startOf(presentation), 0);
}
