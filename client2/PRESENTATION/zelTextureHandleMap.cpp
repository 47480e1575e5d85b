/*
 * Ties table entries to engine objects: taking out one entry or all of them also deletes the
 * texture or pixel buffer behind each, through the engine passed in.
 */
#include "client2/PRESENTATION/zelTextureHandleMap.h"

#include "client2/engine/zelGraphicsEngine.h"

namespace {

void releaseHandle(const zelTextureHandle& record, zelGraphicsEngine* engine) {
    // Without an engine the record still leaves the table, but no engine object is deleted.
    if (engine == nullptr) {
        return;
    }
    if (record.kind == zelTextureKindPixelBuffer) {
        engine->deletePixelBuffers(1, &record.handle);
    } else {
        engine->deleteTextures(1, &record.handle);
    }
}

} // namespace

void zelTextureHandleMap::insert(const void* node, zelInt32 handle, zelUInt8 kind, zelUInt8 flag,
                                 zelUInt64 timeStamp) {
    // needsTexture starts false here; it can be set later through find().
    auto record = std::make_unique<zelTextureHandle>();
    record->handle = handle;
    record->kind = kind;
    record->flag = flag;
    record->timeStamp = timeStamp;
    m_table.insert(node, std::move(record));
}

void zelTextureHandleMap::remove(const void* node, zelGraphicsEngine* engine) {
    // The erased record is owned here until its handle is released.
    if (const std::unique_ptr<zelTextureHandle> record = m_table.erase(node)) {
        releaseHandle(*record, engine);
    }
}

void zelTextureHandleMap::clear(zelGraphicsEngine* engine) {
    m_table.drain(
        [engine](std::unique_ptr<zelTextureHandle> record) { releaseHandle(*record, engine); });
}
