#pragma once

class zelField;
class zelScript;

// Whoever wants to see what scripts send (a developer tool): every eventOut
// value a script sends, and every script stopped for good. Called on the
// script thread with the scene lock held; it must not call back into scripts.
class zelScriptObserver {
public:
    virtual ~zelScriptObserver() = default;
    virtual void eventOutSent(const zelScript& node, const zelField& eventOut) = 0;
    virtual void scriptStopped(const zelScript& node, const char* reason) = 0;
};

// Null by default; the observer must outlive every script that runs.
void setScriptObserver(zelScriptObserver* observer);
zelScriptObserver* getScriptObserver();
