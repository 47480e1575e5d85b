/*
 * Checks the starting values and the start and stop behaviour of the client's event, context and
 * delivery factory. The context and the factory come from accessors that return the same pointer
 * when asked twice, so state set on them can outlast a test, while the event is a fresh local.
 */
#include "client2/decoders/zelDecoderContext.h"
#include "client2/systems/zelClientContext.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "client2/systems/zelEvent.h"

#include <gtest/gtest.h>

TEST(Event, AFreshOrResetEventIsOfNoKindAndNotDispatched) {
    zelEvent event;
    EXPECT_EQ(event.getKind(), zelEvent::none);
    EXPECT_FALSE(event.isDispatch());
    event.setKind(zelEvent::buttonDown);
    event.setPosition(3, 4);
    event.setButtonDown(true);
    event.setDispatch(true);
    event.setTime(77);
    zelInt32 position[2];
    event.getPosition(position);
    EXPECT_EQ(position[0], 3);
    EXPECT_EQ(position[1], 4);
    // The setters above gave each field checked below a non-default value, so these checks pass
    // only if reset clears it.
    event.reset();
    EXPECT_EQ(event.getKind(), zelEvent::none);
    EXPECT_FALSE(event.isDispatch());
    EXPECT_FALSE(event.isButtonDown());
    EXPECT_EQ(event.getTime(), 0);
    event.getPosition(position);
    EXPECT_EQ(position[0], 0);
}

TEST(ClientContext, StartsAndStopsTheDecoderContext) {
    zel::cl::context* context = zel::cl::context::instance();
    ASSERT_EQ(context, zel::cl::context::instance());
    // A started context answers with a non-zero value here, not with 0.
    EXPECT_NE(context->start(zel::config::params()), 0);
    EXPECT_EQ(zel::cl::decoderContext()->getState(), contextStarted);
    context->stop();
    EXPECT_EQ(zel::cl::decoderContext()->getState(), contextStopped);
}

TEST(DeliveryLayerFactory, StartsWithFiveSecondsOfBufferingAndAThirtySecondTimeOut) {
    zelDeliveryLayerFactory* factory = getDeliveryLayerFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory, getDeliveryLayerFactory());
    // None of these arguments equals a value expected below, so getConfig must overwrite them.
    zelClientDeliveryConfig config(1.0f, 11, 100, false);
    factory->getConfig(config);
    EXPECT_FLOAT_EQ(config.getBufferingTime(), 5.0f);
    EXPECT_EQ(config.getRequestTimeout(), 30u);
    EXPECT_EQ(config.getThirdLimit(), 10000u);
}

TEST(DeliveryLayerFactory, WithoutADeliveryClientMakesNoSession) {
    // Set through a static call, so the maker stays cleared after this test.
    zelISMADeliveryLayerFactory::setSessionMaker(nullptr);
    EXPECT_EQ(getDeliveryLayerFactory()->createDeliverySession(nullptr), nullptr);
}

