package main

import (
	"errors"
	"strconv"
	"sync"
	"time"

	"github.com/prometheus/client_golang/prometheus"
)

type resStateWithKind struct {
	state int64
	kind  string
}

// zelqCollector keeps the five zelq_* families and the per-resource state table. Two gauge
// families are recomputed from the table at every Collect, and the graph start time is set to now.
type zelqCollector struct {
	checkApplyTotal       *prometheus.CounterVec
	graphStartTimeSeconds prometheus.Gauge
	managedResources      *prometheus.GaugeVec
	failedResourcesTotal  *prometheus.CounterVec
	failedResources       *prometheus.GaugeVec
	resourcesState        map[string]resStateWithKind
	mutex                 sync.Mutex
}

func newZelqCollector() *zelqCollector {
	return &zelqCollector{
		checkApplyTotal: prometheus.NewCounterVec(prometheus.CounterOpts{
			Name: "zelq_checkapply_total", Help: "Number of CheckApply that have run.",
		}, []string{"kind", "apply", "eventful", "errorful"}),
		graphStartTimeSeconds: prometheus.NewGauge(prometheus.GaugeOpts{
			Name: "zelq_graph_start_time_seconds",
			Help: "Start time of the current graph since unix epoch in seconds.",
		}),
		managedResources: prometheus.NewGaugeVec(prometheus.GaugeOpts{
			Name: "zelq_resources", Help: "Number of managed resources.",
		}, []string{"kind"}),
		failedResourcesTotal: prometheus.NewCounterVec(prometheus.CounterOpts{
			Name: "zelq_failures_total", Help: "Total of failed resources.",
		}, []string{"kind", "failure"}),
		failedResources: prometheus.NewGaugeVec(prometheus.GaugeOpts{
			Name: "zelq_failures", Help: "Number of failing resources.",
		}, []string{"kind", "failure"}),
		resourcesState: map[string]resStateWithKind{},
	}
}

func (c *zelqCollector) UpdateCheckApplyTotal(kind string, apply, eventful, errorful bool) {
	c.mutex.Lock()
	defer c.mutex.Unlock()
	c.checkApplyTotal.With(prometheus.Labels{
		"kind":     kind,
		"apply":    strconv.FormatBool(apply),
		"eventful": strconv.FormatBool(eventful),
		"errorful": strconv.FormatBool(errorful),
	}).Inc()
}

func (c *zelqCollector) UpdateManagedResources(kind string, count int) {
	c.mutex.Lock()
	defer c.mutex.Unlock()
	c.managedResources.WithLabelValues(kind).Set(float64(count))
}

func (c *zelqCollector) UpdateState(name, kind string, state int64) error {
	c.mutex.Lock()
	c.resourcesState[name] = resStateWithKind{state: state, kind: kind}
	c.mutex.Unlock()
	switch state {
	case 0:
		return nil
	case 1:
		c.failedResourcesTotal.WithLabelValues(kind, "soft").Inc()
	case 2:
		c.failedResourcesTotal.WithLabelValues(kind, "hard").Inc()
	default:
		return errors.New("state should be soft or hard failure")
	}
	return nil
}

// Describe sends nothing, so the registry takes the collector unchecked.
func (c *zelqCollector) Describe(chan<- *prometheus.Desc) {}

func (c *zelqCollector) Collect(ch chan<- prometheus.Metric) {
	c.mutex.Lock()
	defer c.mutex.Unlock()
	c.graphStartTimeSeconds.Set(float64(time.Now().UnixNano()) / 1e9)
	c.updateManagedResources()
	c.updateFailingGauge()
	c.checkApplyTotal.Collect(ch)
	c.graphStartTimeSeconds.Collect(ch)
	c.managedResources.Collect(ch)
	c.failedResourcesTotal.Collect(ch)
	c.failedResources.Collect(ch)
}

func (c *zelqCollector) updateManagedResources() {
	counts := map[string]int{}
	for _, entry := range c.resourcesState {
		counts[entry.kind]++
	}
	for kind, count := range counts {
		c.managedResources.WithLabelValues(kind).Set(float64(count))
	}
}

func (c *zelqCollector) updateFailingGauge() {
	soft := map[string]int{}
	hard := map[string]int{}
	for _, entry := range c.resourcesState {
		switch entry.state {
		case 1:
			soft[entry.kind]++
		case 2:
			hard[entry.kind]++
		}
	}
	for kind, count := range soft {
		c.failedResources.WithLabelValues(kind, "soft").Set(float64(count))
	}
	for kind, count := range hard {
		c.failedResources.WithLabelValues(kind, "hard").Set(float64(count))
	}
}
