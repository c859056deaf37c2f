// SPDX-License-Identifier: MIT
#include "app/services.h"
#include "link/link.h"
#include "platform/stdin_keys.h"
#include "sim/session.h"

namespace hmi {

// Runs each service's start and keeps it in start order, so StopAll can unwind from the back; the
// service methods below only forward to the link, simulation, tick and key-input functions.
void Services::Add(std::unique_ptr<Service> s) {
    s->Start();
    // Stored only after Start returned, so StopAll never stops a service whose start threw.
    started_.push_back(std::move(s));
}

void Services::StopAll() {
    while (!started_.empty()) {
        started_.back()->Stop();
        started_.pop_back();
    }
}

void LinkPortsService::Start() {
    OpenLinkPorts(c_);
    sim::AttachSim();
    AttachController(history::Tap(LinkController())); // --history: the line recorded as the link sees it
    InitInt();
}

void LinkPortsService::Stop() {
    CloseInt();
    CloseLinkPorts();
}

void TickService::Start() {
    SetFrameInputHook(onFrame_);
    // StartTicks runs only when StartSimTicks returns false, so one source drives the ticks.
    if (!sim::StartSimTicks()) StartTicks();
}

void TickService::Stop() {
    StopTicks();
    SetFrameInputHook(nullptr);
    sim::StopSim();
}

void StdinKeysService::Start() {
    StartStdinKeys();
}

void StdinKeysService::Stop() {
    StopStdinKeys();
}

} // namespace hmi
