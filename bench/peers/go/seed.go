package main

import (
	"strconv"

	"github.com/prometheus/client_golang/prometheus"
)

// newSampleCollector returns a collector filled with the service's fixed sample values.
func newSampleCollector() *zelqCollector {
	c := newZelqCollector()
	for i := 0; i < 4; i++ {
		c.UpdateCheckApplyTotal("Pod", true, false, true)
	}
	c.UpdateCheckApplyTotal("Deployment", false, true, false)
	c.UpdateManagedResources("Pod", 5)
	// Written straight into the table: no failure is counted for them.
	c.resourcesState["resource1"] = resStateWithKind{state: 1, kind: "Pod"}
	c.resourcesState["resource2"] = resStateWithKind{state: 2, kind: "Deployment"}
	c.UpdateState("resource1", "Pod", 1)
	c.UpdateState("resource2", "Deployment", 2)
	c.UpdateState("resource3", "Pod", 1)
	return c
}

// seedResources adds count resources over count/100 kinds (at least one) named "K0", "K1", ...:
// every check-and-apply outcome once per kind, and resource "r<i>" of kind "K<i mod kinds>" in
// state i mod 3.
func seedResources(c *zelqCollector, count int) {
	if count <= 0 {
		return
	}
	kinds := count / 100
	if kinds < 1 {
		kinds = 1
	}
	for k := 0; k < kinds; k++ {
		kind := "K" + strconv.Itoa(k)
		for _, apply := range []bool{false, true} {
			for _, eventful := range []bool{false, true} {
				for _, errorful := range []bool{false, true} {
					c.UpdateCheckApplyTotal(kind, apply, eventful, errorful)
				}
			}
		}
	}
	for i := 0; i < count; i++ {
		c.UpdateState("r"+strconv.Itoa(i), "K"+strconv.Itoa(i%kinds), int64(i%3))
	}
}

// newSeededRegistry returns a registry without default collectors holding the sample collector
// with count extra resources.
func newSeededRegistry(count int) *prometheus.Registry {
	c := newSampleCollector()
	seedResources(c, count)
	registry := prometheus.NewRegistry()
	registry.MustRegister(c)
	return registry
}
