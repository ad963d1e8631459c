/*
 * kavrelOwners.h --
 *
 *	The RAII owners that keep "freed on every path" true by
 *	construction: of a PGresult, of libpq's and Tcl's memory, of a Tcl
 *	value's reference, of a Tcl_Preserve.
 */

#ifndef KAVREL_OWNERS_H
#define KAVREL_OWNERS_H

#include <tcl.h>
#include <libpq-fe.h>

#include <memory>

struct PgResultDeleter {
    void operator()(PGresult *res) const noexcept { PQclear(res); }
};
/* A PGresult owned by one scope; release() it into a result slot. */
typedef std::unique_ptr<PGresult, PgResultDeleter> PgResultPtr;

struct PgFreememDeleter {
    void operator()(void *p) const noexcept { PQfreemem(p); }
};
/* Memory that libpq handed out and wants back through PQfreemem. */
template <typename T>
using PgMemPtr = std::unique_ptr<T, PgFreememDeleter>;

struct PgConninfoDeleter {
    void operator()(PQconninfoOption *opts) const noexcept
    {
	PQconninfoFree(opts);
    }
};
typedef std::unique_ptr<PQconninfoOption, PgConninfoDeleter> PgConninfoPtr;

struct TclFreeDeleter {
    void operator()(void *p) const noexcept { ckfree(p); }
};
/* Memory from Tcl's allocator owned by one scope. */
template <typename T>
using TclMemPtr = std::unique_ptr<T, TclFreeDeleter>;

/*
 * ObjRef --
 *	Holds one reference to a Tcl value.  Copy takes another reference,
 *	move steals it, assignment releases the old value after taking the
 *	new one, destruction releases.  adopt() and release() hand a
 *	reference over without counting it twice.
 */
class ObjRef {
public:
    ObjRef() noexcept : obj_(nullptr) {}
    explicit ObjRef(Tcl_Obj *obj) noexcept : obj_(obj)
    {
	if (obj_)
	    Tcl_IncrRefCount(obj_);
    }
    ObjRef(const ObjRef &other) noexcept : ObjRef(other.obj_) {}
    ObjRef(ObjRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    ObjRef &operator=(const ObjRef &other) noexcept
    {
	reset(other.obj_);
	return *this;
    }
    ObjRef &operator=(ObjRef &&other) noexcept
    {
	if (this != &other) {
	    Tcl_Obj *old = obj_;
	    obj_ = other.obj_;
	    other.obj_ = nullptr;
	    if (old)
		Tcl_DecrRefCount(old);
	}
	return *this;
    }
    ~ObjRef()
    {
	if (obj_)
	    Tcl_DecrRefCount(obj_);
    }
    /* Take a reference to obj, then drop the old one (safe for obj==old). */
    void reset(Tcl_Obj *obj = nullptr) noexcept
    {
	if (obj)
	    Tcl_IncrRefCount(obj);
	Tcl_Obj *old = obj_;
	obj_ = obj;
	if (old)
	    Tcl_DecrRefCount(old);
    }
    /* Takes over a reference someone else took (no new reference). */
    static ObjRef adopt(Tcl_Obj *obj) noexcept
    {
	ObjRef ref;
	ref.obj_ = obj;
	return ref;
    }
    /* Gives the reference away: the caller owns it now. */
    Tcl_Obj *release() noexcept
    {
	Tcl_Obj *obj = obj_;
	obj_ = nullptr;
	return obj;
    }
    Tcl_Obj *get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    Tcl_Obj *obj_;
};

/*
 * Preserved --
 *	Tcl_Preserve for one scope.
 */
class Preserved {
public:
    explicit Preserved(ClientData data) noexcept : data_(data)
    {
	Tcl_Preserve(data_);
    }
    Preserved(const Preserved &) = delete;
    Preserved &operator=(const Preserved &) = delete;
    ~Preserved() { Tcl_Release(data_); }

private:
    ClientData data_;
};

#endif /* KAVREL_OWNERS_H */
